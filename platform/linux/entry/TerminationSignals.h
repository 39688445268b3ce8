#pragma once

#include <QObject>

class DescriptorWatch;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the user-interface thread. The handler
// only writes one byte into a socket pair; the event loop reads it and emits Requested(), so
// the teardown runs as ordinary code and never inside the signal handler.
//
// Create at most one, after the Qt application object. CatchEarly() installs the handlers
// before that, so that a signal during start-up waits in the socket pair until the event loop
// runs instead of ending the process half-way. When the socket pair cannot be made the default
// actions stay in force.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(DescriptorWatch& watch);
  ~TerminationSignals() override;

  // Installs the handlers now, if not yet done; the constructor does it otherwise.
  static void CatchEarly();

 signals:
  void Requested();

 private:
  void OnReadable();

  DescriptorWatch& m_watch;
  bool m_watching = false;
};
