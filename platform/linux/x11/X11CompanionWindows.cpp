/*
 * Finds a window by its WM_CLASS and sends it client messages over an xcb connection that both
 * calls share. Each call goes through Connect first, which keeps a working connection or opens a
 * new one. A find then empties the event queue and runs Lookup only when no answer is kept, an
 * event may have changed it, or another class is asked for. Lookup in turn selects the events that
 * the next DrainEvents judges, and sets m_stackingMatters, which tells it whether restacking
 * counts.
 */
#include "platform/linux/x11/X11CompanionWindows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// On the root, substructure events report top-level windows that come, go or are restacked;
// property events report a new client list.
constexpr std::uint32_t kRootEvents =
    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
// Top-level windows: their own changes and those of their children (a frame's client).
constexpr std::uint32_t kTopEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                     XCB_EVENT_MASK_PROPERTY_CHANGE;
// Listed clients and children of frames are examined for their own properties only, so no events
// of their children are asked for.
constexpr std::uint32_t kClientEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;

// Frees what xcb hands out with malloc.
template <typename T>
struct Reply {
  // Null when the request failed. std::free accepts that, but callers must test it before reading.
  T* data = nullptr;
  explicit Reply(T* reply) : data(reply) {}
  ~Reply() { std::free(data); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
};

// A reply of a request whose error, if any, is dropped: a window may vanish at any time.
xcb_get_property_reply_t* PropertyReply(xcb_connection_t* c, unsigned int sequence) {
  // xcb hands over the error as a separate malloc'ed block and then returns a null reply, so both
  // need freeing and callers must expect null.
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property_cookie_t{sequence}, &error);
  std::free(error);
  return reply;
}

xcb_query_tree_reply_t* TreeReply(xcb_connection_t* c, unsigned int sequence) {
  xcb_generic_error_t* error = nullptr;
  xcb_query_tree_reply_t* reply =
      xcb_query_tree_reply(c, xcb_query_tree_cookie_t{sequence}, &error);
  std::free(error);
  return reply;
}

// WM_CLASS is "instance\0class\0": the class is the second string.
bool ClassMatches(const xcb_get_property_reply_t* reply, const char* className) {
  // A window without WM_CLASS gives no error but a reply of type None, which this test turns away.
  // Format 8 makes the length below a count of bytes.
  if (reply == nullptr || reply->type != XCB_ATOM_STRING || reply->format != 8) return false;
  const int length = xcb_get_property_value_length(reply);
  if (length <= 0) return false;
  const char* text = static_cast<const char*>(xcb_get_property_value(reply));
  const char* end = text + length;
  const char* instanceEnd = static_cast<const char*>(std::memchr(text, '\0', length));
  if (instanceEnd == nullptr) return false;
  const char* classText = instanceEnd + 1;
  if (classText >= end) return false;
  const char* classEnd = static_cast<const char*>(std::memchr(classText, '\0', end - classText));
  // The closing zero is optional: "a\0Foo" and "a\0Foo\0" both give a class length of 3.
  const std::size_t classLength = (classEnd != nullptr ? classEnd : end) - classText;
  return classLength == std::strlen(className) &&
         std::memcmp(classText, className, classLength) == 0;
}

// Only sends the request, for at most 1024 four-byte units. The sequence number is all that
// PropertyReply needs to rebuild the cookie later.
unsigned int AskClass(xcb_connection_t* c, std::uint32_t window) {
  return xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024).sequence;
}

// Replaces the whole mask this connection had on the window; masks of other clients are separate.
// The request is unchecked, so its error comes through the event queue.
void Select(xcb_connection_t* c, std::uint32_t window, std::uint32_t events) {
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &events);
}

}  // namespace

X11CompanionWindows::~X11CompanionWindows() { Disconnect(); }

// The kept answer goes with the connection, because only that connection's events keep it true.
// Does no harm when nothing is open.
void X11CompanionWindows::Disconnect() {
  if (m_connection != nullptr) xcb_disconnect(m_connection);
  m_connection = nullptr;
  m_known = false;
}

// m_connection is set last, so a failure on the way leaves it null and the next call starts again
// from the beginning.
bool X11CompanionWindows::Connect() {
  if (m_connection != nullptr) {
    if (xcb_connection_has_error(m_connection) == 0) return true;
    Disconnect();
  }
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(name, &screenNumber);
  // xcb_connect returns an object even when it fails, and that object must still be given to
  // xcb_disconnect.
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Screens can only be reached by stepping: for ":0.1" screenNumber is 1, so one step is made. If
  // rem falls to 0, the display has no such screen.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(c);
    return false;
  }
  m_root = screens.data->root;
  // Selected before anything is read, so that every later change arrives as an event.
  Select(c, m_root, kRootEvents);

  const char* names[] = {kCompanionMessageAtom, "WM_STATE", "_NET_CLIENT_LIST"};
  xcb_intern_atom_cookie_t cookies[3];
  // All three requests go out before the first reply is awaited, which costs one round trip
  // instead of three. Atoms that do not exist yet are created, so a client list set later is still
  // recognised.
  for (int i = 0; i < 3; ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
  }
  XAtom atoms[3] = {};
  for (int i = 0; i < 3; ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
    if (reply != nullptr) atoms[i] = reply->atom;
    std::free(reply);
  }
  if (atoms[0] == XCB_ATOM_NONE || atoms[1] == XCB_ATOM_NONE || atoms[2] == XCB_ATOM_NONE ||
      xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  m_messageAtom = atoms[0];
  m_wmStateAtom = atoms[1];
  m_clientListAtom = atoms[2];
  m_connection = c;
  m_known = false;
  return true;
}

// Goes on after the first relevant event until the queue is empty, so that one lookup answers for
// the whole batch.
bool X11CompanionWindows::DrainEvents() {
  bool relevant = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
    // The top bit only marks events that a client sent with SendEvent; without the mask those
    // would miss their case.
    switch (event->response_type & 0x7f) {
      case 0: {
        // Errors of the event selection of a lookup concern windows that went away, which
        // their own events report; a failed post is the one that counts.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        if (error->major_code == XCB_SEND_EVENT) relevant = true;
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (property->window == m_root) {
          if (property->atom == m_clientListAtom) relevant = true;
        } else if (property->atom == XCB_ATOM_WM_CLASS || property->atom == m_wmStateAtom) {
          relevant = true;
        }
        break;
      }
      case XCB_CREATE_NOTIFY:
      case XCB_DESTROY_NOTIFY:
      case XCB_REPARENT_NOTIFY:
        relevant = true;
        break;
      // ConfigureNotify also reports moves and resizes, so without the test below dragging a
      // window would cause lookups for nothing.
      case XCB_CONFIGURE_NOTIFY:
      case XCB_CIRCULATE_NOTIFY:
        // A restack can change the answer only when the tree decided between two or more.
        if (m_stackingMatters) relevant = true;
        break;
      // Mapping and unmapping end up here: Lookup does not ask whether a window is visible.
      default:
        break;
    }
    std::free(event);
  }
  return relevant;
}

// Each round sends its requests before it reads the replies, so its waiting time hardly grows with
// the number of windows. A failed reply counts as no children or no match and does not stop the
// lookup. Returns 0 when nothing matches.
X11CompanionWindows::XWindow X11CompanionWindows::Lookup(const char* className) {
  xcb_connection_t* c = m_connection;

  // Round 1: the length of the client list and the root's children.
  const unsigned int listLengthCookie =
      xcb_get_property(c, 0, m_root, m_clientListAtom, XCB_ATOM_WINDOW, 0, 0).sequence;
  const unsigned int rootTreeCookie = xcb_query_tree(c, m_root).sequence;
  std::uint32_t listLength = 0;
  {
    Reply<xcb_get_property_reply_t> reply(PropertyReply(c, listLengthCookie));
    if (reply.data != nullptr && reply.data->type == XCB_ATOM_WINDOW && reply.data->format == 32) {
      // A read of length 0 brings no data, but bytes_after then holds the full size: 40 bytes are
      // 10 windows.
      listLength = reply.data->bytes_after / 4;
    }
  }
  m_topWindows.clear();
  {
    Reply<xcb_query_tree_reply_t> reply(TreeReply(c, rootTreeCookie));
    if (reply.data != nullptr) {
      const xcb_window_t* children = xcb_query_tree_children(reply.data);
      const int count = xcb_query_tree_children_length(reply.data);
      // Children come bottom first; the topmost ones are kept.
      const int first = std::max(0, count - static_cast<int>(kMaxExaminedWindows));
      // With 1500 children first is 476, which leaves the 1024 topmost; with 10 it is 0 and all
      // stay.
      m_topWindows.assign(children + first, children + count);
    }
  }

  // Round 2: the tail of the client list (its last entries win); the class and the children
  // of each top-level window, after selecting its events.
  const std::uint32_t listTake =
      std::min<std::uint32_t>(listLength, static_cast<std::uint32_t>(kMaxExaminedWindows));
  unsigned int listCookie = 0;
  if (listTake > 0) {
    // Offset and length count four-byte units, one window each: a list of 1500 is read from 476
    // on. If the list changes between the rounds, its property event makes the next call look
    // again.
    listCookie = xcb_get_property(c, 0, m_root, m_clientListAtom, XCB_ATOM_WINDOW,
                                  listLength - listTake, listTake)
                     .sequence;
  }
  m_cookies.clear();
  m_treeCookies.clear();
  for (const XWindow top : m_topWindows) {
    Select(c, top, kTopEvents);
    m_cookies.push_back(AskClass(c, top));
    m_treeCookies.push_back(xcb_query_tree(c, top).sequence);
  }
  m_listWindows.clear();
  if (listTake > 0) {
    Reply<xcb_get_property_reply_t> reply(PropertyReply(c, listCookie));
    if (reply.data != nullptr && reply.data->type == XCB_ATOM_WINDOW && reply.data->format == 32) {
      const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.data));
      // Counted from the reply, not from listTake, as the list may have shrunk since round 1.
      const int count = xcb_get_property_value_length(reply.data) / 4;
      m_listWindows.assign(windows, windows + count);
    }
  }
  const std::size_t tops = m_topWindows.size();
  m_topMatches.assign(tops, 0);
  m_frameBegin.assign(tops, 0);
  m_frameEnd.assign(tops, 0);
  m_frameChildren.clear();
  // xcb finds replies by sequence number, so the classes can be collected first although the
  // requests were sent alternately with those for the trees.
  for (std::size_t i = 0; i < tops; ++i) {
    Reply<xcb_get_property_reply_t> classReply(PropertyReply(c, m_cookies[i]));
    m_topMatches[i] = ClassMatches(classReply.data, className) ? 1 : 0;
  }
  // Frames topmost first, so that the bound cuts off the bottom of the stack.
  for (std::size_t i = tops; i-- > 0;) {
    Reply<xcb_query_tree_reply_t> reply(TreeReply(c, m_treeCookies[i]));
    // Starts as an empty range, which stays when the window has gone and its reply is null.
    m_frameBegin[i] = m_frameEnd[i] = m_frameChildren.size();
    if (reply.data == nullptr) continue;
    const xcb_window_t* children = xcb_query_tree_children(reply.data);
    const std::size_t count = static_cast<std::size_t>(xcb_query_tree_children_length(reply.data));
    // The bound is shared by all frames: with 1000 children stored, 24 places are left, and a
    // frame with 30 children gives its last 24, the topmost ones.
    const std::size_t room =
        kMaxExaminedWindows - std::min(kMaxExaminedWindows, m_frameChildren.size());
    const std::size_t take = std::min(count, room);
    m_frameChildren.insert(m_frameChildren.end(), children + (count - take), children + count);
    m_frameEnd[i] = m_frameChildren.size();
  }

  // Round 3: the classes of the listed clients; WM_STATE and the class of the frames'
  // children.
  m_cookies.clear();
  for (const XWindow window : m_listWindows) {
    Select(c, window, kClientEvents);
    m_cookies.push_back(AskClass(c, window));
  }
  // From here on m_treeCookies holds the class requests of the frames' children, since m_cookies
  // is taken by the listed clients.
  m_treeCookies.clear();
  m_stateCookies.clear();
  for (const XWindow child : m_frameChildren) {
    Select(c, child, kClientEvents);
    m_stateCookies.push_back(
        xcb_get_property(c, 0, child, m_wmStateAtom, XCB_ATOM_ANY, 0, 0).sequence);
    m_treeCookies.push_back(AskClass(c, child));
  }
  m_listMatches.assign(m_listWindows.size(), 0);
  for (std::size_t i = 0; i < m_listWindows.size(); ++i) {
    Reply<xcb_get_property_reply_t> reply(PropertyReply(c, m_cookies[i]));
    m_listMatches[i] = ClassMatches(reply.data, className) ? 1 : 0;
  }
  m_childMatches.assign(m_frameChildren.size(), 0);
  for (std::size_t i = 0; i < m_frameChildren.size(); ++i) {
    // Both replies are fetched even when WM_STATE is missing, because xcb would go on holding an
    // unread one.
    Reply<xcb_get_property_reply_t> state(PropertyReply(c, m_stateCookies[i]));
    Reply<xcb_get_property_reply_t> classReply(PropertyReply(c, m_treeCookies[i]));
    // Type None means that the property is absent, as on a window that only decorates the frame.
    const bool hasState = state.data != nullptr && state.data->type != XCB_ATOM_NONE;
    m_childMatches[i] = hasState && ClassMatches(classReply.data, className) ? 1 : 0;
  }

  // The decision, in the order of preference.
  m_stackingMatters = false;
  // A match here returns with m_stackingMatters still false: the tree had no say, so a restack
  // need not cause a lookup.
  for (std::size_t i = m_listWindows.size(); i-- > 0;) {
    if (m_listMatches[i] != 0) return m_listWindows[i];
  }
  // Going down from the top, the first match is the answer; the loops continue only to count the
  // others.
  XWindow found = 0;
  int treeMatches = 0;
  for (std::size_t i = tops; i-- > 0;) {
    if (m_topMatches[i] != 0) {
      if (found == 0) found = m_topWindows[i];
      ++treeMatches;
      // A top-level window that matches counts once, and its children are passed over.
      continue;
    }
    for (std::size_t j = m_frameEnd[i]; j-- > m_frameBegin[i];) {
      if (m_childMatches[j] == 0) continue;
      if (found == 0) found = m_frameChildren[j];
      ++treeMatches;
    }
  }
  m_stackingMatters = treeMatches >= 2;
  return found;
}

CompanionWindows::WindowRef X11CompanionWindows::FindTopLevelWindow(const char* className) {
  if (className == nullptr || !Connect()) return 0;
  const bool changed = DrainEvents();
  // Only one class is remembered, so callers that alternate between two names cause a lookup each
  // time. An answer of 0 is kept as well.
  if (!m_known || changed || m_knownClass != className) {
    m_knownClass = className;
    m_found = Lookup(className);
    m_known = true;
  }
  // A connection lost during the drain or the lookup looks like a window not found. Dropping it
  // here keeps that 0 from being remembered.
  if (xcb_connection_has_error(m_connection) != 0) {
    Disconnect();
    return 0;
  }
  return m_found;
}

void X11CompanionWindows::Post(WindowRef window, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
  if (window == 0 || !Connect()) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window);
  event.type = m_messageAtom;
  // The receiver reads the values as longs, sign-extended from 32 bits.
  event.data.data32[0] = static_cast<std::uint32_t>(message);
  event.data.data32[1] = static_cast<std::uint32_t>(wParam);
  // Only the low 32 bits travel: -1 is sent as 0xFFFFFFFF, and the receiver's sign extension makes
  // it -1 again.
  event.data.data32[2] = static_cast<std::uint32_t>(lParam);
  char wire[32];
  // xcb_send_event reads exactly 32 bytes from the pointer it is given.
  static_assert(sizeof(event) == sizeof(wire));
  std::memcpy(wire, &event, sizeof(wire));
  xcb_send_event(m_connection, 0, static_cast<xcb_window_t>(window), XCB_EVENT_MASK_NO_EVENT, wire);
  // Without this the request could wait in xcb's output buffer until some later call.
  xcb_flush(m_connection);
}
