/*
 * Shows a preview of one found file beside the results list, read on a worker thread through a
 * recovery reader and shown as a picture, text, a hex dump or a message. ShowFile and ShowMessage
 * run on the GUI thread and bump FRequestedGeneration. ShowFile hands a TRequest to Worker under
 * FLock. Worker reads it with Read, whose byte sink stops at kMaxPreviewBytes or when a newer
 * generation appears. Worker then queues Show back to the GUI thread. Show drops any result whose
 * generation is no longer the latest, so only the newest request ever reaches the widgets.
 */
#include "ui/preview_pane.h"

#include <algorithm>
#include <vector>

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <fmt/printf.h>

#include "recovery/deep_reader.h"
#include "recovery/ntfs_run_reader.h"
#include "scan/scan_target.h"
#include "scan/text.h"
#include "ui/result_sort.h"

namespace vantrel {

namespace {

// Thrown from the byte sink: the preview has what it needs, or a newer file was asked for.
struct TReadEnough {};
struct TReadCancelled {};

// The picture formats the pane shows, by their first bytes; only that format's decoder reads them.
const char* PictureFormat(const QByteArray& bytes) {
  // The BMP check also wants 26 bytes, so a short run of bytes starting with those two letters
  // falls through to the text or hex test.
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return "png";
  if (bytes.startsWith("\xFF\xD8\xFF")) return "jpeg";
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return "gif";
  if (bytes.startsWith("BM") && bytes.size() >= 26) return "bmp";
  return nullptr;
}

// Text: no NUL, valid UTF-8 (a character cut off by the read limit aside), few control characters.
bool LooksLikeText(const QByteArray& bytes) {
  // Only the first 64 KiB are judged. A longer file counts as text on its head alone.
  const qsizetype checked = std::min<qsizetype>(bytes.size(), 64 * 1024);
  qsizetype control = 0;
  for (qsizetype i = 0; i < checked; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++control;
  }
  // More than one control character per hundred bytes rules text out. For example, 11 in 1000
  // bytes gives 1100 > 1000, so the bytes go to hex.
  if (control * 100 > checked) return false;
  // The decoder keeps a character the cut split as unfinished, not as an error.
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(QByteArrayView(bytes).first(checked));
  return !decoder.hasError();
}

}  // namespace

TPreviewPane::TPreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreviewPane"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  FCondition = new QLabel(this);
  FCondition->setObjectName(QStringLiteral("PreviewCondition"));
  FCondition->setTextFormat(Qt::PlainText);
  FCondition->setWordWrap(true);
  layout->addWidget(FCondition);
  FPages = new QStackedWidget(this);
  FMessage = new QLabel(FPages);
  FMessage->setObjectName(QStringLiteral("PreviewMessage"));
  FMessage->setAlignment(Qt::AlignCenter);
  FMessage->setWordWrap(true);
  FMessage->setTextFormat(Qt::PlainText);
  FPicture = new QLabel(FPages);
  FPicture->setObjectName(QStringLiteral("PreviewPicture"));
  FPicture->setAlignment(Qt::AlignCenter);
  // The picture follows the pane's size, never the other way round.
  FPicture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  FText = new QPlainTextEdit(FPages);
  FText->setObjectName(QStringLiteral("PreviewText"));
  FText->setReadOnly(true);
  FText->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Wide enough for a whole line of a hex dump.
  FText->setMinimumWidth(SmallestWidthForHex());
  // The page order here is only for the stack. Each caller picks its page by widget, not by index.
  FPages->addWidget(FMessage);
  FPages->addWidget(FPicture);
  FPages->addWidget(FText);
  layout->addWidget(FPages, 1);
  setMinimumWidth(200);
  ShowMessage(QStringLiteral("Select one file to preview it."));
  // The worker starts last, once every widget and member it or Show touches exists.
  FThread = std::thread([this] { Worker(); });
}

TPreviewPane::~TPreviewPane() {
  // Bumping the generation first makes a running byte sink throw TReadCancelled at its next piece,
  // so join below does not wait for the whole read.
  ++FRequestedGeneration;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQuit = true;
    FPending.reset();
    if (FReadingGeneration != 0) FRunner.Stop();
  }
  FWake.notify_all();
  FThread.join();
}

void TPreviewPane::Cancel() {
  std::lock_guard<std::mutex> lock(FLock);
  FPending.reset();
  // Only the read in progress is ended; a reader child started for a later file is not touched.
  if (FReadingGeneration != 0) FRunner.Stop();
}

void TPreviewPane::ShowFile(const TFoundFile& file, const TPreviewSource& source) {
  // The generation is raised before Cancel so that the sink of the read being stopped already sees
  // it as stale.
  const uint64_t generation = ++FRequestedGeneration;
  Cancel();
  const QString name = QString::fromStdString(EscapeControlChars(DisplayFileName(file.FullPath)));
  FCondition->setText(QStringLiteral("%1\nCondition: %2").arg(name, QString::fromStdString(DisplayCondition(file))));
  FKind = pkMessage;
  FImage = QImage();
  FMessage->setText(QStringLiteral("Reading…"));
  FPages->setCurrentWidget(FMessage);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FPending = TRequest{generation, file, source};
  }
  FWake.notify_all();
}

void TPreviewPane::ShowMessage(const QString& text) {
  // Marking this generation as shown makes Reading() false at once. Any result still queued for an
  // older file is then refused by Show.
  FShownGeneration = ++FRequestedGeneration;
  Cancel();
  FCondition->clear();
  FKind = pkMessage;
  FImage = QImage();
  FMessage->setText(text);
  FPages->setCurrentWidget(FMessage);
}

void TPreviewPane::Worker() {
  for (;;) {
    TRequest request;
    {
      std::unique_lock<std::mutex> lock(FLock);
      // The wait ends on quit or on a request. Only the newest request survives, because ShowFile
      // overwrites FPending.
      FWake.wait(lock, [this] { return FQuit || FPending.has_value(); });
      if (FQuit) return;
      request = std::move(*FPending);
      FPending.reset();
      // A nonzero FReadingGeneration tells Cancel and the destructor that FRunner has a read to
      // stop.
      FReadingGeneration = request.Generation;
    }
    QByteArray bytes;
    QString failure;
    bool cancelled = false;
    try {
      bytes = Read(request);
    } catch (const TReadCancelled&) {
      cancelled = true;
    } catch (const std::exception& e) {
      failure = QString::fromStdString(e.what());
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      FReadingGeneration = 0;
    }
    // A cancelled read shows nothing. A read that finished just as a newer file was asked for is
    // dropped as well, before it is queued.
    if (cancelled || request.Generation != FRequestedGeneration) continue;
    const uint64_t generation = request.Generation;
    // bytes and failure are captured by value so that the queued call outlives this loop turn.
    QMetaObject::invokeMethod(
        this, [this, generation, bytes, failure] { Show(generation, bytes, failure); }, Qt::QueuedConnection);
  }
}

QByteArray TPreviewPane::Read(const TRequest& request) {
  QByteArray bytes;
  const auto quiet = [](const std::string&) {};
  // Deep scan results are read through their found volumes. Other results are read through the
  // target's usual recovery reader. Progress text is discarded.
  std::unique_ptr<TRecoveryReader> reader =
      request.Source.DeepVolumes.empty()
          ? OpenRecoveryReader(request.Source.Target, FRunner, quiet)
          : std::make_unique<TDeepRecoveryReader>(request.Source.Target, request.Source.DeepVolumes, FRunner,
                                                  quiet);
  try {
    reader->ReadEntry(request.File, [&](const uint8_t* piece, size_t size) {
      if (request.Generation != FRequestedGeneration) throw TReadCancelled();
      // room is how much may still be kept. With pieces of 10 MiB and 10 MiB, the first is kept
      // whole, the second is cut to 6 MiB, and the 16 MiB total ends the read.
      const size_t room = kMaxPreviewBytes - static_cast<size_t>(bytes.size());
      bytes.append(reinterpret_cast<const char*>(piece), static_cast<qsizetype>(std::min(size, room)));
      if (static_cast<size_t>(bytes.size()) >= kMaxPreviewBytes) throw TReadEnough();
    });
  } catch (const TReadEnough&) {
    // The child still has the rest of the file in hand: end it rather than wait for it.
    FRunner.Stop();
  } catch (const TReadCancelled&) {
    FRunner.Stop();
    throw;
  }
  return bytes;
}

void TPreviewPane::Show(uint64_t generation, const QByteArray& bytes, const QString& failure) {
  // A queued result can arrive after a newer ShowFile or ShowMessage; it is ignored then.
  if (generation != FRequestedGeneration) return;
  FShownGeneration = generation;
  if (!failure.isEmpty()) {
    FKind = pkMessage;
    FMessage->setText(QStringLiteral("The file could not be read: %1").arg(failure));
    FPages->setCurrentWidget(FMessage);
  } else if (bytes.isEmpty()) {
    FKind = pkMessage;
    FMessage->setText(QStringLiteral("The file is empty."));
    FPages->setCurrentWidget(FMessage);
  } else {
    // KindOf also fills FImage, which stays at full size so that resizes can scale it again from
    // the original.
    FKind = KindOf(bytes, FImage);
    if (FKind == pkImage) {
      FPages->setCurrentWidget(FPicture);
      ShowImage();
    } else {
      // The text view's font is reset to the pane's font before each use, since a hex dump may
      // have shrunk it.
      FText->setFont(font());
      if (FKind == pkHex) {
        FitHexFont();
        FText->setPlainText(HexDump(bytes.left(static_cast<qsizetype>(kHexDumpBytes))));
      } else {
        QString text = QString::fromUtf8(bytes.left(static_cast<qsizetype>(kMaxTextBytes)));
        if (static_cast<size_t>(bytes.size()) > kMaxTextBytes)
          text += QStringLiteral("\n[… the first %1 KiB are shown]").arg(kMaxTextBytes / 1024);
        FText->setPlainText(text);
      }
      FPages->setCurrentWidget(FText);
    }
  }
  emit PreviewShown();
}

void TPreviewPane::ShowImage() {
  if (FImage.isNull()) return;
  // Fitted to the pane; a small picture grows at most fourfold, where it still looks like itself.
  const QSize room = FPicture->size().boundedTo(FImage.size() * 4);
  FPicture->setPixmap(QPixmap::fromImage(FImage.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TPreviewPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (FKind == pkImage) ShowImage();
  if (FKind == pkHex) FitHexFont();
}

void TPreviewPane::FitHexFont() {
  // A dump line is 78 characters: the fixed font shrinks until one fits the pane, down to the size
  // the pane's smallest width was made for.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  const int room = FText->viewport()->width() - 2 * static_cast<int>(FText->document()->documentMargin()) - 2;
  const QString line(kHexDumpLineLength, QLatin1Char('0'));
  // The loop steps down by half a point until the line fits or 7 points is reached. At 7 points it
  // stops even if the line is still too wide.
  for (qreal points = fixed.pointSizeF(); points > kSmallestHexPoints && QFontMetrics(fixed).horizontalAdvance(line) > room;) {
    points = std::max(kSmallestHexPoints, points - 0.5);
    fixed.setPointSizeF(points);
  }
  FText->setFont(fixed);
}

int TPreviewPane::SmallestWidthForHex() const {
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSizeF(kSmallestHexPoints);
  const int line = QFontMetrics(fixed).horizontalAdvance(QString(kHexDumpLineLength, QLatin1Char('0')));
  // The total is the line at 7 points plus the document margins, both frame edges, a vertical
  // scroll bar and 4 pixels, so the smallest font always fits.
  return line + 2 * static_cast<int>(FText->document()->documentMargin()) + 2 * FText->frameWidth() +
         FText->verticalScrollBar()->sizeHint().width() + 4;
}

QString TPreviewPane::ConditionText() const { return FCondition->text(); }

QString TPreviewPane::BodyText() const { return FKind == pkMessage ? FMessage->text() : FText->toPlainText(); }

TPreviewKind TPreviewPane::KindOf(const QByteArray& bytes, QImage& image) {
  image = QImage();
  if (const char* format = PictureFormat(bytes)) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Format guessing is turned off, so bytes that start like one format are never handed to
    // another format's decoder.
    reader.setDecideFormatFromContent(false);
    if (reader.read(&image) && !image.isNull()) return pkImage;
    image = QImage();
  }
  // A picture whose decoding fails is not given up on: it falls through to the text or hex test.
  return LooksLikeText(bytes) ? pkText : pkHex;
}

QString TPreviewPane::HexDump(const QByteArray& bytes) {
  std::string out;
  // Each line is 8 offset digits and two spaces, then 16 three-character byte columns, an extra
  // space after the eighth byte, and then " |", 16 characters and "|". That makes 78 characters,
  // which is kHexDumpLineLength.
  for (qsizetype line = 0; line < bytes.size(); line += 16) {
    out += fmt::sprintf("%08x  ", static_cast<unsigned>(line));
    std::string ascii;
    for (qsizetype i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += fmt::sprintf("%02x ", c);
        ascii.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
      } else {
        // A short last line is padded with three spaces per missing byte, so its character column
        // lines up with the lines above.
        out += "   ";
      }
      if (i == line + 7) out += ' ';
    }
    out += " |" + ascii + "|\n";
  }
  return QString::fromStdString(out);
}

}  // namespace vantrel
