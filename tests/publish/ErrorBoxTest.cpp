// The Linux error box: a real Qt message box on the user-interface thread, shown for a worker
// that waits until it is dismissed; a line of the program's log when there is no QApplication.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/Resources.h"
#include "platform/linux/ui/LinuxErrorBox.h"
#include "publish/SharedBlock.h"
#include "tests/support/Fakes.h"

namespace {

// Filled in just before the box is dismissed. hasParent starts as true and icon as NoIcon, so the
// tests' checks fail if no box was ever recorded.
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
  // The caller's three variables are held by reference and must outlive the timer; the timer
  // pointer is copied because it is a local of this function.
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    timer->stop();
    seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
            box->parentWidget() != nullptr};
    // Read before the click: once the box closes, the waiting caller may set the flag at any
    // moment.
    heldWhileOpen = !workerReturned.load();
    box->button(QMessageBox::Ok)->click();
    // Deferred because this code runs inside the timer's own signal.
    timer->deleteLater();
  });
  timer->start(20);
}

// QApplication keeps references to argc and argv, so they must outlive every application made
// here.
int g_argc = 1;
char g_programName[] = "publish_e2e_tests";
char* g_argv[] = {g_programName, nullptr};

// Must run before the QApplication is constructed, which is when Qt picks its platform plugin. An
// empty DISPLAY counts as none.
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
    FakeDebugOutput log;
    LinuxErrorBox box(log);
    box.Show(kSharedMemoryErrorCaption, kMapViewFailedText);
    EXPECT_TRUE(log.Lines().empty());
    workerReturned = true;
    // Queued, so quit runs on the thread of the event loop, and only after workerReturned is set.
    QMetaObject::invokeMethod(&application, &QApplication::quit, Qt::QueuedConnection);
  });
  // Ends the event loop after 20 seconds if the worker's quit has not come.
  QTimer::singleShot(20000, &application, &QApplication::quit);
  application.exec();
  worker.join();

  EXPECT_TRUE(workerReturned);
  EXPECT_TRUE(heldWhileOpen);
  EXPECT_EQ(seen.title, QString::fromUtf16(kSharedMemoryErrorCaption));
  EXPECT_EQ(seen.text, QString::fromUtf16(kMapViewFailedText));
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
  // Armed before Show, which blocks this thread: with no exec() here, the timer can fire only in
  // the event loop that runs while the box is open.
  DismissWhenShown(seen, returned, heldWhileOpen);
  FakeDebugOutput log;
  LinuxErrorBox box(log);
  box.Show(kSharedMemoryErrorCaption, kCreateMappingFailedText);
  returned = true;
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(heldWhileOpen);
  EXPECT_EQ(seen.title, QString::fromUtf16(kSharedMemoryErrorCaption));
  EXPECT_EQ(seen.text, QString::fromUtf16(kCreateMappingFailedText));
}

TEST(LinuxErrorBoxTest, WithoutAnApplicationTheTextIsAnErrorLineOfTheLog) {
  // Holds after the other tests too, since their QApplication is a local destroyed at their end.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  FakeDebugOutput log;
  LinuxErrorBox box(log);
  box.Show(kSharedMemoryErrorCaption, kCreateMappingFailedText);
  const std::vector<FakeDebugOutput::Line> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LogPriority::kError);
  EXPECT_EQ(lines[0].text, KSW_TEXT_SHARED_MEMORY_CAPTION ": " KSW_TEXT_CREATE_MAPPING_FAILED);
}

}  // namespace
