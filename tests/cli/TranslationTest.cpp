// The exit confirmation on a Japanese desktop: with Qt's own translations installed for the
// user's locale, its standard buttons read はい and いいえ, as the system's box does on
// Windows. A screenshot of the box is kept among the test artifacts.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include <gtest/gtest.h>

#include <memory>

#include "app/Variant.h"
#include "platform/linux/ui/QtStatusWindow.h"
#include "platform/linux/ui/QtTranslations.h"

namespace {

TEST(QtTranslations, TheExitPromptsButtonsReadHaiAndIieOnAJapaneseDesktop) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display in DISPLAY";
  static int argc = 1;
  static char name[] = "cli_translation_tests";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  ASSERT_TRUE(InstallQtTranslations(application));
  const char16_t* displayName = ProfileOf(ProductVariant::Korvelanix).displayName;
  std::unique_ptr<QMessageBox> box = MakeExitPrompt(displayName, nullptr);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QString::fromUtf8("はい(&Y)"));
  EXPECT_EQ(box->button(QMessageBox::No)->text(), QString::fromUtf8("いいえ(&N)"));
  // Caption and text stay the program's own.
  EXPECT_EQ(box->windowTitle(), QString::fromUtf16(displayName));

  QDir().mkpath(QStringLiteral(KSW_CLI_ARTIFACT_DIR));
  box->grab().save(QStringLiteral(KSW_CLI_ARTIFACT_DIR "/exit-prompt-ja.png"));
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale, as a Japanese desktop session sets it.
  setenv("LANG", "ja_JP.UTF-8", 1);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  setenv("LANGUAGE", "ja", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
