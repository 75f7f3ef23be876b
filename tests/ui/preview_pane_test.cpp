// The preview pane: how bytes are shown, and files of the NTFS fixture and the demo volume read
// through the recovery reader.
#include "ui/preview_pane.h"

#include <QBuffer>
#include <QComboBox>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QImage>
#include <QLineEdit>
#include <QToolButton>

#include "ui/main_form_fixture.h"

namespace vantrel {
namespace {

QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes;
}

TEST(PreviewKind, PicturesTextAndEverythingElse) {
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 40));
  for (const char* format : {"png", "jpeg", "bmp"}) {
    QImage decoded;
    EXPECT_EQ(TPreviewPane::KindOf(Encoded(picture, format), decoded), pkImage) << format;
    EXPECT_EQ(decoded.size(), QSize(8, 6)) << format;
  }
  // Qt writes no GIF: a one-pixel one made by hand.
  const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                       "\x02\x02\x44\x01\x00;",
                       35);
  QImage decoded;
  EXPECT_EQ(TPreviewPane::KindOf(gif, decoded), pkImage);
  EXPECT_EQ(decoded.size(), QSize(1, 1));
  // A picture's signature with nothing decodable behind it, and a picture under a text name's bytes.
  QImage none;
  EXPECT_EQ(TPreviewPane::KindOf(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), none), pkHex);
  EXPECT_TRUE(none.isNull());

  const struct {
    QByteArray Bytes;
    TPreviewKind Kind;
  } cases[] = {
      {"buy milk\r\n", pkText},
      {"caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9\n", pkText},
      {"cut in the middle of \xD0", pkText},  // the read limit split the last character
      {QByteArray("zero\0byte", 9), pkHex},
      {"latin-1 caf\xE9 text", pkHex},
      {"\x01\x02\x03\x04 mostly control", pkHex},
      {"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", pkHex},
  };
  for (const auto& c : cases) {
    QImage image;
    EXPECT_EQ(TPreviewPane::KindOf(c.Bytes, image), c.Kind) << c.Bytes.toStdString();
  }
}

TEST(PreviewKind, HexDumpLines) {
  EXPECT_EQ(TPreviewPane::HexDump(QByteArray("ABC\0\x7F\xFF", 6)),
            "00000000  41 42 43 00 7f ff                                 |ABC...|\n");
  const QString two = TPreviewPane::HexDump(QByteArray(17, 'a'));
  EXPECT_TRUE(two.startsWith("00000000  61 61 61 61 61 61 61 61  61 61 61 61 61 61 61 61  |aaaaaaaaaaaaaaaa|\n"));
  EXPECT_TRUE(two.endsWith("00000010  61 " + QString(46, ' ') + " |a|\n")) << two.toStdString();
}

class PreviewTest : public MainFormTest {
 protected:
  int RowOf(const std::string& path) {
    for (int row = 0; row < Window->Results().rowCount(); ++row)
      if (Window->Driver().FFound[Window->Results().RecordOfRow(row)].FullPath == path) return row;
    ADD_FAILURE() << path << " is not listed";
    return -1;
  }
  // Selects the record and waits for its preview.
  bool Preview(const std::string& path) {
    SelectRows({RowOf(path)});
    return WaitPreview();
  }
  bool WaitPreview() {
    QElapsedTimer timer;
    timer.start();
    while (Window->Preview().Reading() && timer.elapsed() < 30000) QTest::qWait(20);
    return !Window->Preview().Reading();
  }
};

TEST_F(PreviewTest, HiddenUntilToggledFromTheToolBar) {
  auto* toggle = Child<QToolButton>("tbPreview");
  EXPECT_TRUE(toggle->isCheckable());
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(Window->Preview().isVisible());
  toggle->click();
  EXPECT_TRUE(Window->Preview().isVisible());
  EXPECT_EQ(Window->Preview().BodyText(), "Select one file to preview it.");
  QTest::keyClick(Window.get(), Qt::Key_F3);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(Window->Preview().isVisible());
}

TEST_F(PreviewTest, TextAndBinaryFilesOfTheNtfsFixture) {
  ASSERT_NO_FATAL_FAILURE(ScanImage(FixturePath("ntfs_main.img")));
  Child<QToolButton>("tbPreview")->click();

  ASSERT_TRUE(Preview("notes/todo.txt"));
  EXPECT_EQ(Window->Preview().Kind(), pkText);
  EXPECT_EQ(Window->Preview().BodyText(), "buy milk\n");
  EXPECT_EQ(Window->Preview().ConditionText(), "todo.txt\nCondition: Excellent (resident)");

  // A name that says PNG over bytes that are text: the bytes decide.
  ASSERT_TRUE(Preview("Pictures/beach.png"));
  EXPECT_EQ(Window->Preview().Kind(), pkText);
  EXPECT_TRUE(Window->Preview().BodyText().startsWith("beach line of sample content for the recovery fixture\n"));

  // The 9 MB filler of zeros: a hex dump of its first 4 KiB.
  ASSERT_TRUE(Preview("filler.bin"));
  EXPECT_EQ(Window->Preview().Kind(), pkHex);
  const QStringList lines = Window->Preview().BodyText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 256);
  EXPECT_TRUE(lines[0].startsWith("00000000  00 00 00 00")) << lines[0].toStdString();
  EXPECT_TRUE(lines[255].startsWith("00000ff0  ")) << lines[255].toStdString();
  // A whole line shows without scrolling sideways, in a narrow pane too.
  auto* text = Window->Preview().findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  Window->resize(Window->minimumWidth(), Window->height());
  QCoreApplication::processEvents();
  EXPECT_LE(QFontMetrics(text->font()).horizontalAdvance(lines[0]), text->viewport()->width())
      << "pane " << text->viewport()->width();

  // A newer selection wins over a read still running.
  SelectRows({RowOf("filler.bin")});
  SelectRows({RowOf("Projects/Old/spec/notes.txt")});
  ASSERT_TRUE(WaitPreview());
  QTest::qWait(200);
  EXPECT_EQ(Window->Preview().Kind(), pkText);
  EXPECT_TRUE(Window->Preview().BodyText().startsWith("notes-old line")) << Window->Preview().BodyText().toStdString();

  // Two rows selected: nothing to preview.
  SelectRows({0, 1});
  EXPECT_EQ(Window->Preview().Kind(), pkMessage);
  EXPECT_EQ(Window->Preview().BodyText(), "Select one file to preview it.");
}

// A deep scan's results are read from the volume they were found on: a file of the old MFT after a
// quick format shows its own bytes, not those of whatever the current MFT holds at that number.
TEST_F(PreviewTest, AFileOfAnEarlierFileSystemAfterADeepScan) {
  ASSERT_NO_FATAL_FAILURE(ScanImage(FixturePath("deep_quick_format.img"), /*deep=*/true));
  Child<QToolButton>("tbPreview")->click();
  ASSERT_TRUE(Preview("Lost files (earlier file system)/Work/budget.xlsx"));
  EXPECT_EQ(Window->Preview().Kind(), pkText);
  EXPECT_TRUE(Window->Preview().BodyText().startsWith("Work/budget.xlsx: a line of what the user kept on the stick\n"))
      << Window->Preview().BodyText().toStdString();
}

TEST_F(PreviewTest, APictureOfTheDemoVolume) {
  ASSERT_NO_FATAL_FAILURE(ScanImage(FixturePath("demo.img")));
  Child<QToolButton>("tbPreview")->click();
  ASSERT_TRUE(Preview("Users/Anna/Pictures/Holiday/beach_sunset.png"));
  ASSERT_EQ(Window->Preview().Kind(), pkImage);
  EXPECT_EQ(Window->Preview().Image().size(), QSize(160, 120));
  EXPECT_EQ(Window->Preview().Image().pixelColor(0, 0), QColor(255, 120, 60));  // the sky of make_demo.sh
  EXPECT_TRUE(Window->Preview().ConditionText().startsWith("beach_sunset.png\nCondition: "));
}

}  // namespace
}  // namespace vantrel
