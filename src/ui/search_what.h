#pragma once
#include <array>
#include <vector>

#include "scan/scan_view.h"
#include "ui/card_selector.h"
#include "ui/start_options.h"

class QLineEdit;

namespace vantrel {

// "What to Search": all files or a preset, each with its list of name masks.
class TSearchWhat : public TCardSelector {
  Q_OBJECT

 public:
  explicit TSearchWhat(QWidget* parent = nullptr);

  // Items and default masks, the first item chosen.
  void Fill();
  // The search part of a scan request.
  void ReadSelection(TScanSelection& selection) const;
  void ApplyStartSelection(const TStartSelection& selection);
  // The fields in which Enter starts a scan.
  std::vector<QLineEdit*> Fields() const { return {FMaskEdits.begin(), FMaskEdits.end()}; }

 private:
  std::array<QLineEdit*, 5> FMaskEdits{};
};

}  // namespace vantrel
