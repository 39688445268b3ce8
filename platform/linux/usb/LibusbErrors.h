#pragma once

#include "platform/DevicePort.h"

// What libusb's codes mean to the device access: pure functions of libusb's documented values,
// so that each mapping is decided in one place and tested as a table.

// The libusb error code of a finished transfer's status (enum libusb_transfer_status), as
// libusb's own synchronous calls give it: COMPLETED 0 (LIBUSB_SUCCESS), TIMED_OUT
// LIBUSB_ERROR_TIMEOUT, STALL LIBUSB_ERROR_PIPE, NO_DEVICE LIBUSB_ERROR_NO_DEVICE, OVERFLOW
// LIBUSB_ERROR_OVERFLOW, ERROR and CANCELLED LIBUSB_ERROR_IO, any other value
// LIBUSB_ERROR_OTHER.
int LibusbErrorOfTransferStatus(int status);

// The DevicePort result of a libusb error code (enum libusb_error): what a user can do
// something about. NO_DEVICE and NOT_FOUND: kNotFound; ACCESS: kNoPermission; BUSY: kBusy;
// TIMEOUT and PIPE (the box left a request unanswered or stalled it): kUnanswered; success
// and everything else: kOther (a caller that succeeded does not ask).
DeviceProblem ProblemOfLibusbError(int error);
