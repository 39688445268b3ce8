// The baseline for the report-to-block figure: the least a libusb program can do per report.
// It opens the box by vendor and product id, claims interface 0, and reads the interrupt-IN
// endpoint 0x81 in a loop with libusb's blocking call, writing byte 2 of each report to byte 1
// of an 8-byte file that the benchmark maps, as the program writes its shared block. No
// identification, no companion, no window. Prints "ready" once the interface is claimed.
//   bare-libusb-reader VID PID BLOCKFILE
#include <fcntl.h>
#include <libusb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bare-libusb-reader VID PID BLOCKFILE\n");
    return 2;
  }
  const auto vendor = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 16));
  const auto product = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 16));
  const int fd = open(argv[3], O_RDWR);
  if (fd < 0) return 1;
  auto* block = static_cast<volatile std::uint8_t*>(
      mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  if (block == MAP_FAILED) return 1;

  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return 1;
  libusb_device_handle* handle = nullptr;
  while ((handle = libusb_open_device_with_vid_pid(context, vendor, product)) == nullptr) {
    usleep(10000);
  }
  if (libusb_claim_interface(handle, 0) != 0) return 1;
  block[0] = 1;
  std::printf("ready\n");
  std::fflush(stdout);

  std::uint8_t buffer[8];
  for (;;) {
    int transferred = 0;
    const int rc = libusb_interrupt_transfer(handle, 0x81, buffer, sizeof buffer, &transferred, 0);
    if (transferred > 2) block[1] = buffer[2];
    if (rc != 0) break;
  }
  block[0] = 0;
  libusb_close(handle);
  libusb_exit(context);
  return 0;
}
