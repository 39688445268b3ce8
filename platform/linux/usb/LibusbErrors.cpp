/*
 * Two stateless switches that can be chained: the status of a finished transfer becomes a libusb
 * error code, and such a code becomes a DeviceProblem.
 */
#include "platform/linux/usb/LibusbErrors.h"

#include <libusb.h>

int LibusbErrorOfTransferStatus(int status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    // Both end as kOther when passed on, since ProblemOfLibusbError has no case of its own for
    // LIBUSB_ERROR_IO.
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_CANCELLED:
      return LIBUSB_ERROR_IO;
    default:
      return LIBUSB_ERROR_OTHER;
  }
}

DeviceProblem ProblemOfLibusbError(int error) {
  switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return DeviceProblem::kNotFound;
    case LIBUSB_ERROR_ACCESS:
      return DeviceProblem::kNoPermission;
    case LIBUSB_ERROR_BUSY:
      return DeviceProblem::kBusy;
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_PIPE:
      return DeviceProblem::kUnanswered;
    default:
      return DeviceProblem::kOther;
  }
}
