// The Linux error box: a real Qt message box on the user-interface thread, shown for a worker
// that waits until it is dismissed; stderr when there is no QApplication.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/linux/ui/LinuxErrorBox.h"
#include "publish/SharedBlock.h"

namespace {

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool hasParent = true;
};

// Polls on the GUI thread for the modal box; records it and presses its OK button.
void DismissWhenShown(SeenBox& seen, std::atomic<bool>& workerReturned, bool& heldWhileOpen) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer->stop();
    seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
            box->parentWidget() != nullptr};
    heldWhileOpen = !workerReturned.load();
    box->button(QMessageBox::Ok)->click();
    timer->deleteLater();
  });
  timer->start(20);
}

int g_argc = 1;
char g_programName[] = "publish_e2e_tests";
char* g_argv[] = {g_programName, nullptr};

void UseOffscreenWithoutDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TEST(LinuxErrorBoxTest, WorkerWaitsForTheBoxOnTheUserInterfaceThread) {
  UseOffscreenWithoutDisplay();
  QApplication application(g_argc, g_argv);
  SeenBox seen;
  std::atomic<bool> workerReturned{false};
  bool heldWhileOpen = false;
  DismissWhenShown(seen, workerReturned, heldWhileOpen);

  std::thread worker([&] {
    LinuxErrorBox box;
    box.Show(kSharedMemoryErrorCaption, kMapViewFailedText);
    workerReturned = true;
    QMetaObject::invokeMethod(&application, &QApplication::quit, Qt::QueuedConnection);
  });
  QTimer::singleShot(20000, &application, &QApplication::quit);
  application.exec();
  worker.join();

  EXPECT_TRUE(workerReturned);
  EXPECT_TRUE(heldWhileOpen);
  EXPECT_EQ(seen.title, QString::fromUtf16(u"共有メモリーエラー"));
  EXPECT_EQ(seen.text, QString::fromUtf16(u"MapViewOfFile に失敗しました"));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_FALSE(seen.hasParent);
}

TEST(LinuxErrorBoxTest, OnTheUserInterfaceThreadTheBoxIsShownDirectly) {
  UseOffscreenWithoutDisplay();
  QApplication application(g_argc, g_argv);
  SeenBox seen;
  std::atomic<bool> returned{false};
  bool heldWhileOpen = false;
  DismissWhenShown(seen, returned, heldWhileOpen);
  LinuxErrorBox box;
  box.Show(kSharedMemoryErrorCaption, kCreateMappingFailedText);
  returned = true;
  EXPECT_TRUE(heldWhileOpen);
  EXPECT_EQ(seen.title, QString::fromUtf16(u"共有メモリーエラー"));
  EXPECT_EQ(seen.text, QString::fromUtf16(u"CreateFileMapping に失敗しました"));
}

TEST(LinuxErrorBoxTest, WithoutAnApplicationTheTextGoesToStderr) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  testing::internal::CaptureStderr();
  LinuxErrorBox box;
  box.Show(kSharedMemoryErrorCaption, kCreateMappingFailedText);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "共有メモリーエラー: CreateFileMapping に失敗しました\n");
}

}  // namespace
