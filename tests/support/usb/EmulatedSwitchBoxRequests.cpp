// The box's side of usbfs: the requests of the emulated node's clients answered as the kernel
// and a real box answer them (URBs submitted, reaped and woken, control requests, claims).
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "tests/support/UsbDescriptorBuilder.h"
#include "tests/support/usb/EmulatedSwitchBox.h"
#include "tests/support/usb/EmulatedSwitchBoxInternal.h"

using namespace usbtest;

namespace emulated_box {

// Starts from a template of the 18-byte device descriptor and patches the fields that depend on
// the configuration by their byte offset: 2 is the USB version, 8 the vendor, 10 the product, 17
// the number of configurations. Descriptor fields are little-endian, so vendor 0x1209 lies as 09
// 12 at offsets 8 and 9.
Bytes DeviceDescriptor(const EmulatedSwitchBox::Config& config) {
  Bytes d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 1};
  // BOS descriptors exist from USB 2.01 on.
  PutLe16(d, 2, config.naming == EmulatedSwitchBox::Naming::kMsOs20 ? 0x0201 : 0x0200);
  PutLe16(d, 8, config.vendorId);
  PutLe16(d, 10, config.productId);
  d[17] = config.secondConfiguration.empty() ? 1 : 2;  // bNumConfigurations
  return d;
}

// Covers the first configuration only; the bytes of secondConfiguration are not appended here, so
// the total length must not count them.
Bytes ConfigurationDescriptor(const EmulatedSwitchBox::Config& config) {
  const std::uint8_t interfaceClass = config.vendorInterface ? 0xFF : 0x03;
  Bytes d = {9, 0x02, 0, 0, 1, 1, 0, 0x80, 50,
             // interface 0 with one endpoint
             9, 0x04, 0, 0, 1, interfaceClass, 0x00, 0x00, 0,
             // interrupt-IN 0x81, reportBytes bytes, every 10 ms
             7, 0x05, kInterruptIn, 0x03, 0, 0, 10};
  // Total length of the configuration with all that follows it: 9 + 9 + 7 = 25. Taken from the
  // vector, it stays right when a descriptor is added.
  PutLe16(d, 2, static_cast<std::uint16_t>(d.size()));
  // The endpoint's maximum packet size: 9 + 9 bytes precede the endpoint descriptor and the field
  // is at its offset 4, hence 22. A descriptor inserted before the endpoint moves it.
  PutLe16(d, 22, config.reportBytes);
  return d;
}

}  // namespace emulated_box

using namespace emulated_box;

// The link's mutex is taken before the box's, here and in each other callback; the opposite order
// elsewhere could deadlock.
void EmulatedSwitchBox::ClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, void* link) {
  auto* l = static_cast<HandlerLink*>(link);
  std::lock_guard linkLock(l->mutex);
  if (l->box == nullptr) return;
  std::lock_guard lock(l->box->m_mutex);
  ++l->box->m_opens;
}

void EmulatedSwitchBox::ClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                       void* link) {
  auto* l = static_cast<HandlerLink*>(link);
  std::lock_guard linkLock(l->mutex);
  if (l->box != nullptr) l->box->DropUrbsOf(client);
}

// Holding the link's mutex for the whole call keeps the box alive until Ioctl returns, and lets
// one request run at a time. TRUE tells umockdev that the request was dealt with here.
int EmulatedSwitchBox::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* link) {
  auto* l = static_cast<HandlerLink*>(link);
  std::lock_guard linkLock(l->mutex);
  if (l->box == nullptr) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  return l->box->Ioctl(client) ? TRUE : FALSE;
}

// Each path either completes the client once or, for a blocking reap, leaves it parked in
// m_blockedReaps for a later completion. A case that breaks out of the switch has failed to read
// the client's memory and ends in the EFAULT at the bottom.
bool EmulatedSwitchBox::Ioctl(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  {
    // The lock covers this check only: several cases below, SubmitUrb and ReapUrb lock m_mutex
    // themselves, and it is not recursive. A disconnect can therefore still slip in after the
    // check, which is why SubmitUrb tests m_disconnected again.
    std::lock_guard lock(m_mutex);
    // Like usbfs after a disconnect: only the ended URBs can still be reaped (ReapUrb fails
    // with ENODEV once they are gone).
    if (m_disconnected && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return true;
    }
  }
  GError* error = nullptr;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), &error);
      if (caps == nullptr) break;
      const std::uint32_t value = USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET |
                                  USBDEVFS_CAP_BULK_CONTINUATION;
      std::memcpy(caps->data, &value, sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    // ENODATA is the usbfs answer for an interface without a driver. A name longer than the
    // answer's field is cut and still terminated by snprintf.
    case USBDEVFS_GETDRIVER: {
      if (m_config.kernelDriver.empty()) {
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
      }
      UMockdevIoctlData* driver =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
      if (driver == nullptr) break;
      auto* answer = reinterpret_cast<usbdevfs_getdriver*>(driver->data);
      std::snprintf(answer->driver, sizeof answer->driver, "%s", m_config.kernelDriver.c_str());
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_IOCTL:  // disconnect or connect a kernel driver
      umockdev_ioctl_client_complete(client, -1, m_config.kernelDriver.empty() ? ENODATA : EPERM);
      return true;
    // Counted before the outcome is chosen, so a refused claim counts too; one made after a
    // disconnect was turned away above and does not.
    case USBDEVFS_CLAIMINTERFACE: {
      std::lock_guard lock(m_mutex);
      ++m_claims;
      umockdev_ioctl_client_complete(client, m_claimError != 0 ? -1 : 0, m_claimError);
      return true;
    }
    // These succeed without any bookkeeping: a release needs no earlier claim, and clearing a halt
    // leaves queued URBs alone.
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_SUBMITURB:
      SubmitUrb(client, arg);
      return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      ReapUrb(client, arg);
      return true;
    // Discarding does not finish an URB for the host: it moves to the reapable ones with status
    // -ENOENT and must still be reaped. Only URBs that have not ended are searched, so discarding
    // one that has already completed gives EINVAL.
    case USBDEVFS_DISCARDURB: {
      std::lock_guard lock(m_mutex);
      // The host names the URB by its address in its own memory, so the value is compared with
      // client_addr and never followed. Two processes can use the same address, hence the
      // comparison of the client as well.
      const gulong address = *reinterpret_cast<gulong*>(arg->data);
      for (std::vector<PendingUrb>* list : {&m_waiting, &m_unanswered}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
          if (it->client == client && it->urb->client_addr == address) {
            reinterpret_cast<usbdevfs_urb*>(it->urb->data)->status = -ENOENT;
            // The copy takes over the three references; erasing the list's entry drops none of
            // them.
            m_reapable.push_back(*it);
            list->erase(it);
            umockdev_ioctl_client_complete(client, 0, 0);
            WakeReapersLocked();
            return true;
          }
        }
      }
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return true;
    }
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }
  g_clear_error(&error);
  umockdev_ioctl_client_complete(client, -1, EFAULT);
  return true;
}

// Reads the URB and then the buffer it points to, and files the URB by its kind: an answered
// control request is reapable at once, an unanswered one is set aside, and an interrupt read waits
// for a report. Success here means only that the URB was accepted; its own result is in its status
// when it is reaped.
void EmulatedSwitchBox::SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  GError* error = nullptr;
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (urbData == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
      urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &error);
  if (buffer == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  // These references keep the URB and its buffer alive after this request is over. Each path below
  // that refuses the URB must give them back with Release.
  PendingUrb pending{static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
                     static_cast<UMockdevIoctlData*>(g_object_ref(urbData)),
                     static_cast<UMockdevIoctlData*>(g_object_ref(buffer))};

  std::lock_guard lock(m_mutex);
  // Unplug can run while the URB is read from the client (m_mutex is not held across those
  // round trips). usbfs refuses a submission once the device is gone; queued here, the URB
  // would never end and the host would wait for it forever.
  if (m_disconnected) {
    Release(pending);
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0 && !m_answerControl) {
    // Counted here because AnswerControl, which counts the others, is not called for this one.
    ++m_controlRequests;
    m_unanswered.push_back(pending);
  } else if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0) {
    int actual = 0;
    // A stall ends up in the URB's status as -EPIPE, while the submission itself still succeeds.
    urb->status = AnswerControl(buffer->data, urb->buffer_length, actual);
    urb->actual_length = actual;
    m_reapable.push_back(pending);
    // A parked reap may take the URB right here and release it, so urb and buffer must not be used
    // after this call; the same holds after CompleteReadsLocked.
    WakeReapersLocked();
  } else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && urb->endpoint == kInterruptIn) {
    m_waiting.push_back(pending);
    CompleteReadsLocked();
  } else {
    Release(pending);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Both kinds of reap are parked in m_blockedReaps and served by WakeReapersLocked, so there is one
// place that hands out URBs. A non-blocking reap is taken out again before this returns.
void EmulatedSwitchBox::ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  const bool blocking = umockdev_ioctl_client_get_request(client) == USBDEVFS_REAPURB;
  // Each open file reaps only the URBs it submitted.
  const auto reapableOf = [&] {
    return std::find_if(m_reapable.begin(), m_reapable.end(),
                        [&](const PendingUrb& p) { return p.client == client; });
  };
  {
    std::lock_guard lock(m_mutex);
    // With nothing to reap, a non-blocking call ends here with EAGAIN, and either kind with ENODEV
    // after a disconnect. A blocking call on a connected box goes on and sleeps.
    if (reapableOf() == m_reapable.end() && (!blocking || m_disconnected)) {
      umockdev_ioctl_client_complete(client, -1, m_disconnected ? ENODEV : EAGAIN);
      return;
    }
  }
  // Not under m_mutex: resolving is a round trip to the client.
  GError* error = nullptr;
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
  if (slot == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  std::lock_guard lock(m_mutex);
  // The caller sleeps in the kernel until one of its URBs ends or the device goes.
  m_blockedReaps.push_back(BlockedReap{static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
                                       static_cast<UMockdevIoctlData*>(g_object_ref(slot))});
  // Parking comes first, then waking: an URB that ended while the slot was being resolved is found
  // now, where otherwise the caller would sleep on with its URB ready.
  WakeReapersLocked();
  if (!blocking) {
    // Something to reap was there a moment ago, but it may have gone with the client's close.
    std::erase_if(m_blockedReaps, [&](BlockedReap& reap) {
      if (reap.client != client) return false;
      umockdev_ioctl_client_complete(client, -1, m_disconnected ? ENODEV : EAGAIN);
      g_object_unref(reap.slot);
      g_object_unref(reap.client);
      return true;
    });
  }
}

// The caller holds m_mutex. The predicate does the work as well as the choosing: true means the
// reap was completed and its references dropped. If one file has two reaps parked and one URB
// ended, one reap gets it and the other stays.
void EmulatedSwitchBox::WakeReapersLocked() {
  std::erase_if(m_blockedReaps, [&](BlockedReap& reap) {
    const auto next = std::find_if(m_reapable.begin(), m_reapable.end(),
                                   [&](const PendingUrb& p) { return p.client == reap.client; });
    if (next != m_reapable.end()) {
      PendingUrb done = *next;
      m_reapable.erase(next);
      // The host gets back the address it submitted, by which it recognises its URB. The slot is
      // filled before the completion wakes the caller, and the references go last.
      umockdev_ioctl_data_set_ptr(reap.slot, 0, done.urb);
      umockdev_ioctl_client_complete(reap.client, 0, 0);
      Release(done);
    } else if (m_disconnected) {
      umockdev_ioctl_client_complete(reap.client, -1, ENODEV);
    } else {
      return false;
    }
    g_object_unref(reap.slot);
    g_object_unref(reap.client);
    return true;
  });
  // Needed even when no reap was parked: an URB that has just ended must make the node poll
  // writable for a host that uses poll.
  SetReadinessLocked();
}

// The buffer starts with the 8-byte setup packet and the answer goes behind it. For 80 06 00 0F 00
// 00 05 00, value is 0x0F00 and asked is 5, so a box with MS OS 2.0 naming returns the first 5
// bytes of its BOS.
int EmulatedSwitchBox::AnswerControl(std::uint8_t* data, int length, int& actual) {
  actual = 0;
  if (length < 8) return -EINVAL;
  const std::uint8_t requestType = data[0];
  const std::uint8_t request = data[1];
  const std::uint16_t value = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const std::uint16_t index = static_cast<std::uint16_t>(data[4] | data[5] << 8);
  const std::uint16_t asked = static_cast<std::uint16_t>(data[6] | data[7] << 8);

  ++m_controlRequests;
  const bool msOs20 = m_config.naming == Naming::kMsOs20;
  const bool msOs10 = m_config.naming == Naming::kMsOs10;
  // Built before the request is known because the BOS announces the set's size, so both answers
  // come from the same bytes.
  const Bytes set = MsOs20SetNaming({m_config.interfaceGuid});
  Bytes answer;
  if (requestType == 0x80 && request == 0x06 && value == 0x0F00 && msOs20) {
    answer = Bos({Usb20ExtensionCapability(),
                  MsOs20Capability(kVendorCode, static_cast<std::uint16_t>(set.size()))});
  } else if (requestType == 0x80 && request == 0x06 && value == 0x0100) {
    answer = DeviceDescriptor(m_config);
  } else if (requestType == 0xC0 && request == kVendorCode && index == 7 && msOs20) {
    ++m_setRequests;
    answer = set;
  } else if (requestType == 0x80 && request == 0x06 && value == 0x03EE && msOs10) {
    answer = MsOs10String(kVendorCode);
  } else if (requestType == 0xC1 && request == kVendorCode && value == 0x0000 && index == 5 &&
             msOs10) {
    ++m_setRequests;
    answer = MsOs10ExtendedProperties(
        {{kRegSz, "DeviceInterfaceGUID", Utf16Le(m_config.interfaceGuid, true)}});
  } else {
    return -EPIPE;  // stall: a request this box does not know
  }
  // The smallest of three limits counts: what the host asked for, the space behind the setup
  // packet, and the answer. Asking for 64 with a 72-byte buffer yields at most 64 bytes; with a
  // 40-byte buffer, at most 32. The setup packet is not part of actual.
  const int room = std::min<int>(asked, length - 8);
  actual = std::min<int>(room, static_cast<int>(answer.size()));
  std::memcpy(data + 8, answer.data(), static_cast<std::size_t>(actual));
  return 0;
}

// Pairs the oldest read with the oldest report until one side runs out; the caller holds m_mutex.
// A report goes to whichever open file has read first, not to every one. A 10-byte report for an
// 8-byte buffer gives actual_length 8 and -EOVERFLOW, and its last 2 bytes are lost.
void EmulatedSwitchBox::CompleteReadsLocked() {
  while (!m_waiting.empty() && !m_reports.empty()) {
    PendingUrb pending = m_waiting.front();
    m_waiting.erase(m_waiting.begin());
    const std::vector<std::uint8_t> report = std::move(m_reports.front());
    m_reports.pop_front();
    auto* urb = reinterpret_cast<usbdevfs_urb*>(pending.urb->data);
    // A packet longer than the buffer fills it and ends the read with an overflow ("babble").
    const int n = std::min<int>(urb->buffer_length, static_cast<int>(report.size()));
    std::memcpy(pending.buffer->data, report.data(), static_cast<std::size_t>(n));
    urb->actual_length = n;
    urb->status = static_cast<int>(report.size()) > urb->buffer_length ? -EOVERFLOW : 0;
    m_reapable.push_back(pending);
  }
  WakeReapersLocked();
}
