// The baseline for the idle and memory figures: the least a Qt 6 tray program is. One tray
// icon, one hidden 240x120 window that can be shown, and one 100 ms timer that does nothing.
//   minimal-qt-tray [--show]
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::darkGreen);
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip("minimal");
  tray.show();
  QWidget window;
  window.resize(240, 120);
  if (argc > 1 && std::strcmp(argv[1], "--show") == 0) window.show();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [] {});
  timer.start(100);
  std::printf("ready\n");
  std::fflush(stdout);
  return application.exec();
}
