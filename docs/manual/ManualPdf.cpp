// Build-time tool: lays out the user manual (Markdown) and writes it as a PDF with the
// Japanese font embedded, so the manual reads the same on a machine without that font.
//
//   manual-pdf <manual.md> <out.pdf>
//
// Ends with 1 and one line on stderr when the source or a picture it shows cannot be read, no
// Japanese font is installed (the PDF would show empty boxes) or the PDF cannot be written.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <cstdio>

namespace {

// Japanese faces in order of preference; the package depends on one of the two font packages
// that carry them. IPA first: with Noto Sans CJK the PDF's text layer maps some kanji (自, 見,
// 用 ...) to the look-alike Kangxi radicals, so searching or copying the manual would fail.
const QStringList kJapaneseFamilies = {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                       QStringLiteral("Noto Sans CJK JP")};

QString JapaneseFamily() {
  const QStringList installed = QFontDatabase::families(QFontDatabase::Japanese);
  for (const QString& family : kJapaneseFamilies) {
    if (installed.contains(family)) return family;
  }
  return {};
}

// Print styling the Markdown cannot say: tables without the double rules, with room in the cells,
// and each part (a level-1 heading) after the first on a page of its own.
void StyleForPrint(QTextDocument& document) {
  for (QTextFrame* frame : document.rootFrame()->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
      QTextTableFormat format = table->format();
      format.setBorder(0);
      format.setCellPadding(3);
      format.setCellSpacing(0);
      format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
      table->setFormat(format);
    }
  }
  bool first = true;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() != 1) continue;
    if (!first) {
      QTextCursor cursor(block);
      QTextBlockFormat format = block.blockFormat();
      format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
      cursor.setBlockFormat(format);
    }
    first = false;
  }
}

// Loads every picture the document names (relative to `baseDir`) into the document itself:
// printing lays out a copy of the document, which keeps its resources but not where relative
// names were resolved. A picture named <name>@2x.png is shown at half its pixel size, so that
// it prints at double resolution. Returns the names that could not be loaded, for the build to
// fail on rather than print a manual with holes.
QStringList LoadImages(QTextDocument& document, const QDir& baseDir) {
  QStringList missing;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isImageFormat()) continue;
      QTextImageFormat format = fragment.charFormat().toImageFormat();
      const QImage image(baseDir.filePath(format.name()));
      if (image.isNull()) {
        missing << format.name();
        continue;
      }
      document.addResource(QTextDocument::ImageResource, QUrl(format.name()), image);
      if (format.name().endsWith(QStringLiteral("@2x.png"))) {
        format.setWidth(image.width() / 2.0);
        format.setHeight(image.height() / 2.0);
        QTextCursor cursor(&document);
        cursor.setPosition(fragment.position());
        cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
      }
    }
  }
  return missing;
}

int Fail(const QString& text) {
  std::fprintf(stderr, "manual-pdf: %s\n", qPrintable(text));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // No display is needed to lay out text; the build may run without one.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 3) return Fail(QStringLiteral("usage: manual-pdf <manual.md> <out.pdf>"));

  QFile source(QString::fromLocal8Bit(argv[1]));
  if (!source.open(QIODevice::ReadOnly)) {
    return Fail(QStringLiteral("cannot read %1: %2").arg(source.fileName(), source.errorString()));
  }
  const QString markdown = QString::fromUtf8(source.readAll());
  // Qt's Markdown reader inserts a picture with its alternative text: one without is dropped.
  if (markdown.contains(QStringLiteral("![]("))) {
    return Fail(
        QStringLiteral("%1: a picture without alternative text (![](...)) would be left out")
            .arg(source.fileName()));
  }

  const QString family = JapaneseFamily();
  if (family.isEmpty()) {
    return Fail(
        QStringLiteral("no Japanese font installed (fonts-noto-cjk or fonts-ipafont-gothic)"));
  }

  QTextDocument document;
  QFont body(family);
  body.setPointSizeF(10.5);
  document.setDefaultFont(body);
  document.setDocumentMargin(0);
  document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
  // Pictures are named relative to the manual's source.
  const QStringList missing = LoadImages(document, QFileInfo(source).absoluteDir());
  if (!missing.isEmpty()) {
    return Fail(QStringLiteral("cannot load %1").arg(missing.join(QStringLiteral(", "))));
  }
  StyleForPrint(document);

  QFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return Fail(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
  }
  {
    QPdfWriter writer(&out);
    writer.setTitle(QStringLiteral("ユーザーズマニュアル / User manual"));
    writer.setCreator(QStringLiteral("switchbox-utility"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
    writer.setResolution(300);
    document.print(&writer);
  }  // the writer finishes the file here
  out.close();
  if (out.error() != QFileDevice::NoError || out.size() == 0) {
    return Fail(QStringLiteral("could not write %1: %2").arg(out.fileName(), out.errorString()));
  }
  return 0;
}
