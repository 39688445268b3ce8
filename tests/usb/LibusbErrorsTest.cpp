// What libusb's transfer statuses and error codes mean to the device access, as tables.
#include <gtest/gtest.h>

#include <libusb.h>

#include "platform/linux/usb/LibusbErrors.h"

namespace {

struct StatusCase {
  int status;
  int error;
};

// As libusb's own synchronous transfers report each status: a cancelled transfer is an I/O
// error there, not an interruption, and a status libusb does not know is "other".
TEST(LibusbErrors, TransferStatusGivesTheErrorOfLibusbsSynchronousCalls) {
  const StatusCase cases[] = {
      {LIBUSB_TRANSFER_COMPLETED, LIBUSB_SUCCESS},
      {LIBUSB_TRANSFER_ERROR, LIBUSB_ERROR_IO},
      {LIBUSB_TRANSFER_TIMED_OUT, LIBUSB_ERROR_TIMEOUT},
      {LIBUSB_TRANSFER_CANCELLED, LIBUSB_ERROR_IO},
      {LIBUSB_TRANSFER_STALL, LIBUSB_ERROR_PIPE},
      {LIBUSB_TRANSFER_NO_DEVICE, LIBUSB_ERROR_NO_DEVICE},
      {LIBUSB_TRANSFER_OVERFLOW, LIBUSB_ERROR_OVERFLOW},
      {LIBUSB_TRANSFER_OVERFLOW + 1, LIBUSB_ERROR_OTHER},
      {-1, LIBUSB_ERROR_OTHER},
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(LibusbErrorOfTransferStatus(c.status), c.error) << "status " << c.status;
  }
}

struct ProblemCase {
  int error;
  DeviceProblem problem;
};

TEST(LibusbErrors, ErrorGivesWhatTheUserCanDo) {
  const ProblemCase cases[] = {
      {LIBUSB_ERROR_NO_DEVICE, DeviceProblem::kNotFound},
      {LIBUSB_ERROR_NOT_FOUND, DeviceProblem::kNotFound},
      {LIBUSB_ERROR_ACCESS, DeviceProblem::kNoPermission},
      {LIBUSB_ERROR_BUSY, DeviceProblem::kBusy},
      {LIBUSB_ERROR_TIMEOUT, DeviceProblem::kUnanswered},
      {LIBUSB_ERROR_PIPE, DeviceProblem::kUnanswered},
      {LIBUSB_ERROR_OVERFLOW, DeviceProblem::kOther},
      {LIBUSB_ERROR_IO, DeviceProblem::kOther},
      {LIBUSB_ERROR_INTERRUPTED, DeviceProblem::kOther},
      {LIBUSB_ERROR_NO_MEM, DeviceProblem::kOther},
      {LIBUSB_ERROR_NOT_SUPPORTED, DeviceProblem::kOther},
      {LIBUSB_ERROR_INVALID_PARAM, DeviceProblem::kOther},
      {LIBUSB_ERROR_OTHER, DeviceProblem::kOther},
      {LIBUSB_SUCCESS, DeviceProblem::kOther},
  };
  for (const ProblemCase& c : cases) {
    EXPECT_EQ(ProblemOfLibusbError(c.error), c.problem) << libusb_error_name(c.error);
  }
}

}  // namespace
