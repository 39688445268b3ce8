/*
 * Creates the window and starts a thread that waits for X events, so that each arrival is stamped
 * there while the benchmark's thread polls Count() and then reads the entry with At(). The two
 * threads share one xcb connection, and messages pass between them through a preallocated array
 * and an atomic count. The same connection can put a long _NET_CLIENT_LIST on the root window and
 * delete it again.
 */
#pragma once

// A companion window in the benchmark's own process: an X11 window of the companion's class
// that records, with their arrival times, the switch messages the program sends it.
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"

namespace bench {

struct Message {
  Clock::time_point at;
  std::uint32_t message;
  std::uint32_t wParam;
};

class CompanionWindow {
 public:
  // The array is allocated in full at construction, so it never moves while one thread writes and
  // another reads. After 2,097,152 messages further ones are dropped and the count stands still.
  static constexpr std::size_t kCapacity = 1 << 21;

  CompanionWindow() : m_messages(kCapacity) {
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 100, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // sizeof counts the literal's closing NUL too: 18 bytes, with instance and class name each
    // ended by a NUL, as WM_CLASS requires.
    static const char kClass[] = "bench\0Lumistrider";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    xcb_map_window(m_connection, m_window);
    m_messageAtom = Intern("LUMISTRIDER_SWITCH_MESSAGE");
    m_clientListAtom = Intern("_NET_CLIENT_LIST");
    m_ok = true;
    // Started last, because Read() compares against the atoms fetched above; a message that comes
    // earlier waits in xcb's queue.
    m_reader = std::thread([this] { Read(); });
  }
  ~CompanionWindow() {
    // No reader was started in this case, so there is nothing to join.
    if (!m_ok) {
      xcb_disconnect(m_connection);
      return;
    }
    // A message of another type to itself ends the reader.
    xcb_client_message_event_t stop{};
    stop.response_type = XCB_CLIENT_MESSAGE;
    stop.format = 32;
    stop.window = m_window;
    stop.type = XCB_ATOM_NONE;
    // With an event mask of 0 the server delivers the event to the client that created the window,
    // which is this one.
    xcb_send_event(m_connection, 0, m_window, 0, reinterpret_cast<const char*>(&stop));
    xcb_flush(m_connection);
    m_reader.join();
    xcb_disconnect(m_connection);
  }
  bool Ok() const { return m_ok; }
  std::size_t Count() const { return m_count.load(std::memory_order_acquire); }
  const Message& At(std::size_t i) const { return m_messages[i]; }

  // A client that keeps a window manager's list of `entries` windows that do not exist.
  void SetHugeClientList(std::size_t entries, std::uint32_t salt = 0) {
    std::vector<std::uint32_t> list(entries);
    // Another salt shifts every id, so the new list differs from the one before.
    for (std::size_t i = 0; i < entries; ++i) list[i] = 0x1fe00000u + salt + i;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_clientListAtom,
                        XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(list.size()), list.data());
    Sync();
  }
  void DeleteClientList() {
    xcb_delete_property(m_connection, m_root, m_clientListAtom);
    Sync();
  }

 private:
  xcb_atom_t Intern(const char* name) {
    auto cookie =
        xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
  }
  void Sync() {
    // The reply comes only after the server has handled all earlier requests of this connection,
    // so the property change is in force on return.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
  }
  void Read() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(m_connection)) {
      const Clock::time_point now = Clock::now();
      bool stop = false;
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == m_messageAtom) {
          const std::size_t i = m_count.load(std::memory_order_relaxed);
          if (i < kCapacity) {
            m_messages[i] = {now, message->data.data32[0], message->data.data32[1]};
            // The release pairs with the acquire in Count(): a thread that sees i + 1 also sees
            // entry i complete.
            m_count.store(i + 1, std::memory_order_release);
          }
        } else if (message->type == XCB_ATOM_NONE) {
          stop = true;
        }
      }
      std::free(event);
      if (stop) break;
    }
  }

  xcb_connection_t* m_connection = nullptr;
  xcb_window_t m_root = 0;
  xcb_window_t m_window = 0;
  xcb_atom_t m_messageAtom = 0;
  xcb_atom_t m_clientListAtom = 0;
  bool m_ok = false;
  std::vector<Message> m_messages;
  std::atomic<std::size_t> m_count{0};
  std::thread m_reader;
};

}  // namespace bench
