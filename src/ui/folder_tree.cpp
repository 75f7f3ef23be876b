/*
 * Turns the flat folder list of ShowFolders into a tree and shows it with result totals. FNodes
 * holds the nodes, with the root "/" at index 0, and every child stored after its parent. Each
 * model item carries its node index under kNodeRole, which links view positions back to FNodes.
 * ChosenFolders walks from the chosen node to mark the given folders that are shown. Clear and
 * ShowFolders block selection signals, so FolderChosen comes only from the user's choices, the
 * checkbox or ChooseFolder.
 */
#include "ui/folder_tree.h"

#include <unordered_map>

#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// The role that holds an item's index into FNodes.
constexpr int kNodeRole = Qt::UserRole + 1;

// For example, "DCIM (12)".
QString CountedName(const QString& name, size_t count) { return QStringLiteral("%1 (%2)").arg(name).arg(count); }

}  // namespace

TFolderTree::TFolderTree(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FolderTree"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  FView = new QTreeView(this);
  FView->setObjectName(QStringLiteral("tvFolders"));
  FView->setHeaderHidden(true);
  FView->setUniformRowHeights(true);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->setToolTip(QStringLiteral("Folders of the results, with the number of files below each.\n"
                                   "Choose one to list its files."));
  FModel = new QStandardItemModel(FView);
  FView->setModel(FModel);
  layout->addWidget(FView, 1);

  FSubfolders = new QCheckBox(QStringLiteral("Include subfolders"), this);
  FSubfolders->setObjectName(QStringLiteral("cbSubfolders"));
  FSubfolders->setChecked(true);
  FSubfolders->setToolTip(QStringLiteral("List the files of the chosen folder's subfolders too"));
  layout->addWidget(FSubfolders);

  FMenu = new QMenu(this);
  FMenu->setObjectName(QStringLiteral("FolderMenu"));
  QAction* recover = FMenu->addAction(QStringLiteral("Recover Folder..."));
  recover->setObjectName(QStringLiteral("RecoverFolder"));
  connect(recover, &QAction::triggered, this, &TFolderTree::RecoverFolderRequested);
  FView->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right-click on a row makes it current, which emits FolderChosen, before the menu opens. A
  // right-click on empty space shows no menu.
  connect(FView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex index = FView->indexAt(pos);
    if (!index.isValid()) return;
    FView->setCurrentIndex(index);
    FMenu->popup(FView->viewport()->mapToGlobal(pos));
  });
  connect(FView->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFolderTree::FolderChosen);
  connect(FSubfolders, &QCheckBox::toggled, this, &TFolderTree::FolderChosen);
}

void TFolderTree::Clear() {
  // Blocked, so that clearing the model does not emit FolderChosen.
  const QSignalBlocker block(FView->selectionModel());
  FModel->clear();
  FNodes.clear();
  FFolderCount = 0;
}

void TFolderTree::ShowFolders(const std::vector<std::string>& folders, const std::vector<size_t>& counts) {
  Clear();
  FFolderCount = folders.size();
  // The root node has Folder -1 unless "/" itself is among the given folders.
  FNodes.push_back({-1, {}, QStringLiteral("/")});
  std::unordered_map<std::string, int> nodeOf{{"/", 0}};
  for (size_t id = 0; id < folders.size(); ++id) {
    const std::string& folder = folders[id];
    int parent = 0;
    // Each level below the root: "/a", "/a/b", …
    for (size_t end = 1; end <= folder.size(); ++end) {
      // For "/a/b", the cuts are at end 2 ("/a") and end 4 ("/a/b").
      if (end < folder.size() && folder[end] != '/') continue;
      // The folder "/" maps straight to the root.
      if (end == 1 && folder.size() == 1) break;
      const std::string path = folder.substr(0, end);
      // A shared prefix reuses the node already made. A new node takes the next index and is
      // appended to its parent's children.
      auto [it, added] = nodeOf.try_emplace(path, static_cast<int>(FNodes.size()));
      if (added) {
        FNodes.push_back({-1, {}, QString::fromStdString(path)});
        FNodes[static_cast<size_t>(parent)].Children.push_back(it->second);
      }
      parent = it->second;
    }
    // If the same path is given twice, the later id wins.
    FNodes[static_cast<size_t>(parent)].Folder = static_cast<int>(id);
  }

  // Totals below each node, children before parents: nodes are made after their parents.
  std::vector<size_t> totals(FNodes.size(), 0);
  // With counts "/"=1 and "/a/b"=3, the totals are "/a/b" 3, "/a" 3 and "/" 4. A folder id with no
  // entry in counts adds nothing.
  for (size_t n = FNodes.size(); n-- > 0;) {
    const TNode& node = FNodes[n];
    if (node.Folder >= 0 && static_cast<size_t>(node.Folder) < counts.size()) totals[n] += counts[node.Folder];
    for (int child : node.Children) totals[n] += totals[static_cast<size_t>(child)];
  }

  std::vector<QStandardItem*> items(FNodes.size(), nullptr);
  for (size_t n = 0; n < FNodes.size(); ++n) {
    const QString& path = FNodes[n].Path;
    // The label is the last path component; the root keeps "/".
    const QString name = n == 0 ? QStringLiteral("/") : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    auto* item = new QStandardItem(CountedName(name, totals[n]));
    item->setData(static_cast<int>(n), kNodeRole);
    item->setToolTip(path);
    items[n] = item;
  }
  // Items are linked only after all exist, and only the root item goes into the model itself.
  for (size_t n = 0; n < FNodes.size(); ++n)
    for (int child : FNodes[n].Children) items[n]->appendRow(items[static_cast<size_t>(child)]);
  FModel->appendRow(items[0]);
  FView->expand(items[0]->index());
  // Choosing the root here emits no FolderChosen.
  const QSignalBlocker block(FView->selectionModel());
  FView->setCurrentIndex(items[0]->index());
}

int TFolderTree::ChosenNode() const {
  const QModelIndex current = FView->currentIndex();
  // With no current index, the root node counts as chosen.
  return current.isValid() ? current.data(kNodeRole).toInt() : 0;
}

bool TFolderTree::Narrowed() const {
  // An empty tree is never narrowed. Unchecking subfolders narrows even at the root, because then
  // only the files directly in "/" show.
  return !FNodes.empty() && (ChosenNode() != 0 || !FSubfolders->isChecked());
}

QString TFolderTree::ChosenFolder() const {
  const int node = ChosenNode();
  return node >= 0 && static_cast<size_t>(node) < FNodes.size() ? FNodes[static_cast<size_t>(node)].Path
                                                                 : QStringLiteral("/");
}

void TFolderTree::Collect(int node, bool subfolders, std::vector<bool>& chosen) const {
  const TNode& n = FNodes[static_cast<size_t>(node)];
  // A node with Folder -1 marks nothing itself, but its children may.
  if (n.Folder >= 0) chosen[static_cast<size_t>(n.Folder)] = true;
  if (subfolders)
    for (int child : n.Children) Collect(child, true, chosen);
}

std::vector<bool> TFolderTree::ChosenFolders() const {
  // The result is sized to the number of given folders, and it stays all false when no valid node
  // is chosen.
  std::vector<bool> chosen(FFolderCount, false);
  const int node = ChosenNode();
  if (node >= 0 && static_cast<size_t>(node) < FNodes.size()) Collect(node, FSubfolders->isChecked(), chosen);
  return chosen;
}

// The node is found by a linear search on its path. The match then finds its item anywhere in the
// model. Setting the current index is not blocked, so FolderChosen follows.
bool TFolderTree::ChooseFolder(const QString& folder) {
  for (size_t n = 0; n < FNodes.size(); ++n) {
    if (FNodes[n].Path != folder) continue;
    const QModelIndexList found =
        FModel->match(FModel->index(0, 0), kNodeRole, static_cast<int>(n), 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) return false;
    FView->setCurrentIndex(found.front());
    return true;
  }
  return false;
}

bool TFolderTree::IncludesSubfolders() const { return FSubfolders->isChecked(); }

// FolderChosen follows only when the state actually changes, since toggled fires only on a change.
void TFolderTree::SetIncludesSubfolders(bool include) { FSubfolders->setChecked(include); }

}  // namespace vantrel
