#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <QWidget>

class QCheckBox;
class QMenu;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace vantrel {

// The folders of a result beside the list, as a file manager shows them: every folder the results
// lie in with the folders above it, each with the number of results below it. Lost folders, "Lost
// files" and "Carved/<type>" are folders like any other. Choosing one narrows the list to its
// files, with or without its subfolders' files.
class TFolderTree : public QWidget {
  Q_OBJECT

 public:
  explicit TFolderTree(QWidget* parent = nullptr);

  // `folders` are the shown folders ("/", "/DCIM/100MEDIA", …) and `counts[i]` the number of
  // results directly in folders[i]. The whole volume is chosen afterwards.
  void ShowFolders(const std::vector<std::string>& folders, const std::vector<size_t>& counts);
  void Clear();

  // Whether a folder other than the whole volume with its subfolders is chosen.
  bool Narrowed() const;
  // The shown folder chosen ("/" for the whole volume).
  QString ChosenFolder() const;
  // For each place in `folders` of ShowFolders, whether that folder's results are shown.
  std::vector<bool> ChosenFolders() const;
  // Chooses the folder shown as `folder`; false when the tree has no such folder.
  bool ChooseFolder(const QString& folder);
  bool IncludesSubfolders() const;
  void SetIncludesSubfolders(bool include);

  QTreeView* View() const { return FView; }

 signals:
  // Another folder was chosen, or subfolders switched on or off.
  void FolderChosen();
  // "Recover Folder…" of the tree's menu, for the chosen folder.
  void RecoverFolderRequested();

 private:
  struct TNode {
    int Folder = -1;  // place in the folders given, -1 for a folder that only holds folders
    std::vector<int> Children;
    QString Path;
  };
  int ChosenNode() const;
  void Collect(int node, bool subfolders, std::vector<bool>& chosen) const;

  QTreeView* FView = nullptr;
  QStandardItemModel* FModel = nullptr;
  QCheckBox* FSubfolders = nullptr;
  QMenu* FMenu = nullptr;
  std::vector<TNode> FNodes;
  size_t FFolderCount = 0;
};

}  // namespace vantrel
