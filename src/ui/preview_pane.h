#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include "deep/volume_search.h"
#include "scan/found_file.h"
#include "scan/scan_target.h"
#include "tools/process_runner.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace vantrel {

// Where a preview reads from: the last scan's target, as recovery reads it.
struct TPreviewSource {
  TScanTarget Target;
  std::vector<TFoundVolume> DeepVolumes;  // a deep scan's volumes, which its results are read from
};

// How a preview shows the first bytes of a file.
enum TPreviewKind : int { pkMessage, pkImage, pkText, pkHex };

// The preview beside the results list: the first bytes of one found file, read through the
// recovery reader into memory (never to disk) on a thread of its own, shown as a picture, as text or
// as a hex dump, under the file's condition text. A newer file cancels the read of an older one.
class TPreviewPane : public QWidget {
  Q_OBJECT

 public:
  // A preview reads no more than this of a file.
  static constexpr size_t kMaxPreviewBytes = 16 * 1024 * 1024;
  // The hex dump shows this much of a file that is neither a picture nor text.
  static constexpr size_t kHexDumpBytes = 4096;
  // Text beyond this is not shown.
  static constexpr size_t kMaxTextBytes = 1024 * 1024;

  explicit TPreviewPane(QWidget* parent = nullptr);
  ~TPreviewPane() override;

  // Reads and shows `file`; any read still running for an earlier file is cancelled.
  void ShowFile(const TFoundFile& file, const TPreviewSource& source);
  // Shows `text` (nothing to preview, or why) and cancels any read.
  void ShowMessage(const QString& text);

  TPreviewKind Kind() const { return FKind; }
  QString ConditionText() const;
  // The text of the text or hex view, or the message.
  QString BodyText() const;
  const QImage& Image() const { return FImage; }
  // True while a read runs.
  bool Reading() const { return FShownGeneration != FRequestedGeneration; }

  // How `bytes` are shown; a picture is decoded into `image` with the decoder of its own format only.
  static TPreviewKind KindOf(const QByteArray& bytes, QImage& image);
  // "00000000  89 50 4e 47 …  |.PNG…|", 16 bytes a line.
  static QString HexDump(const QByteArray& bytes);

 signals:
  // A read ended and its result (or failure) is shown.
  void PreviewShown();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The font of the hex dump, as large as lets a whole line show in the pane.
  void FitHexFont();
  int SmallestWidthForHex() const;
  static constexpr int kHexDumpLineLength = 78;
  static constexpr qreal kSmallestHexPoints = 7.0;

 private:
  struct TRequest {
    uint64_t Generation = 0;
    TFoundFile File;
    TPreviewSource Source;
  };
  void Worker();
  // Reads the request's file; the bytes, or throws the reason it could not be read.
  QByteArray Read(const TRequest& request);
  void Show(uint64_t generation, const QByteArray& bytes, const QString& failure);
  void ShowImage();
  void Cancel();

  QLabel* FCondition;
  QStackedWidget* FPages;
  QLabel* FMessage;
  QLabel* FPicture;
  QPlainTextEdit* FText;
  TPreviewKind FKind = pkMessage;
  QImage FImage;

  TTSKRunner FRunner;  // the preview's own reader child, apart from a recovery's
  std::mutex FLock;
  std::condition_variable FWake;
  std::optional<TRequest> FPending;   // guarded by FLock
  uint64_t FReadingGeneration = 0;    // the read in progress, 0 for none; guarded by FLock
  bool FQuit = false;                 // guarded by FLock
  std::atomic<uint64_t> FRequestedGeneration{0};
  uint64_t FShownGeneration = 0;
  std::thread FThread;
};

}  // namespace vantrel
