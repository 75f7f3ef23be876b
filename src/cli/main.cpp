// vantrel-cli: the scans and recoveries of the window, for terminals, scripts and servers.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_reference.h"
#include "cli/cli_view.h"
#include "cli/result_output.h"
#include "deep/volume_search.h"
#include "driver/scan_driver.h"
#include "platform/memory_policy.h"
#include "scan/drive_list.h"
#include "scan/main_thread_queue.h"
#include "scan/masks.h"
#include "scan/partition_list.h"
#include "scan/text.h"
#include "vantrel_config.h"

namespace {

using namespace vantrel;

// Written by the signal handler and read by the pump loop and the volume search's stop callback,
// so it is atomic.
std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) { gInterrupted = true; }

// The handlers only set the flag; the scan, recovery or volume search stops when the loops that
// poll it see it.
void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);  // the terminal was closed
}

struct TCliOptions {
  std::string Source;
  std::string Where;
  std::string What = "all";
  std::string Masks;
  std::string Format = "table";
  std::string LogFile;
  std::string OutputFolder;
  std::string SaveFile;  // scan: where to keep the scan
  std::string FromFile;  // recover: the saved scan to recover from
  std::vector<std::string> Select;
  int Partition = 0;
  bool Verbose = false;
  bool IncludeOverwritten = false;
  bool Deep = false;
};

// Indexed by the position of the chosen word in kWhereWords and kWhatWords, so the order of the
// entries must match those lists.
const char* const kWhereTexts[] = {"Disk", "Disk Image", "Folder", "Recycle Bin"};
const char* const kWhatTexts[] = {"All / Custom Formats", "Documents", "Images", "Music", "Videos"};

// The item index of a word the option's check has let through.
int WordIndex(const std::vector<std::string>& words, const std::string& word) {
  // Returns words.size() when the word is absent, which would index past the text tables above.
  return static_cast<int>(std::find(words.begin(), words.end(), word) - words.begin());
}

int WhereIndexFor(const TCliOptions& options) {
  // Without --where, the kind is guessed: a block device is a disk, a directory is a folder, and
  // anything else, including a path stat cannot read, is a disk image. A recycle bin is chosen
  // only with --where.
  if (!options.Where.empty()) return WordIndex(kWhereWords, options.Where);
  struct stat st;
  if (stat(options.Source.c_str(), &st) == 0) {
    if (S_ISBLK(st.st_mode)) return 0;
    if (S_ISDIR(st.st_mode)) return 2;
  }
  return 1;
}

TScanSelection SelectionFor(const TCliOptions& options) {
  TScanSelection selection;
  selection.WhereIndex = WhereIndexFor(options);
  selection.WhatIndex = WordIndex(kWhatWords, options.What);
  selection.MaskTexts = kDefaultMaskTexts;
  if (!options.Masks.empty()) {
    // Masks override the category: index 0, with its first mask text replaced by the user's list.
    selection.WhatIndex = 0;
    selection.MaskTexts[0] = options.Masks;
  }
  selection.WhereText = kWhereTexts[selection.WhereIndex];
  selection.WhatText = kWhatTexts[selection.WhatIndex];
  // Every location field gets the same source path, whatever WhereIndex chose.
  selection.DiskText = options.Source;
  selection.DiskImagePath = options.Source;
  selection.FolderText = options.Source;
  selection.RecycleBinDiskText = options.Source;
  selection.PartitionNumber = options.Partition;
  return selection;
}

bool PathSelected(const std::string& fullPath, const std::vector<std::string>& globs) {
  if (globs.empty()) return true;
  std::string rooted = !fullPath.empty() && fullPath.front() == '/' ? fullPath : "/" + fullPath;
  for (const std::string& glob : globs)
    if (fnmatch(glob.c_str(), fullPath.c_str(), 0) == 0 || fnmatch(glob.c_str(), rooted.c_str(), 0) == 0) return true;
  return false;
}

// Runs the main-thread queue until the driver is idle again; Ctrl-C is the Stop command.
void PumpUntilIdle(TPumpedQueue& queue, TScanDriver& driver) {
  bool stopSent = false;
  while (driver.IsRunning()) {
    // Stop is sent only once, but the loop keeps pumping until the driver reports idle, and
    // RunPending then runs whatever was queued at the end.
    queue.WaitAndRun(100);
    if (gInterrupted && !stopSent && driver.IsRunning()) {
      driver.Stop();
      stopSent = true;
    }
  }
  queue.RunPending();
}

int RunScan(const TCliOptions& options, bool recover) {
  // The keys must match the --format check, since at() throws on any other word.
  static const std::map<std::string, TOutputFormat> kFormats = {
      {"table", ofTable}, {"csv", ofCsv}, {"json", ofJson}};
  TPumpedQueue queue;
  TCliView view;
  view.Selection = SelectionFor(options);
  view.Verbose = options.Verbose;
  // The status line is drawn only on a terminal, so redirected stderr is not filled with carriage
  // returns.
  view.ShowProgress = isatty(STDERR_FILENO) != 0;
  view.OutputFolder = options.OutputFolder;
  view.IncludeOverwritten = options.IncludeOverwritten;

  TScanDriver driver(queue, view, options.LogFile.empty() ? TRunLog::DefaultDebugLogPath() : options.LogFile);
  InstallInterruptHandlers();

  const TOutputFormat format = kFormats.at(options.Format);
  // Called when the driver fills the results list. A recovery selects the rows whose path matches
  // --select and prints nothing; a scan prints every result and selects none.
  view.OnResults = [&]() {
    std::vector<size_t> rows;
    if (recover) {
      for (size_t i = 0; i < driver.FFound.size(); ++i)
        if (PathSelected(driver.FFound[i].FullPath, options.Select)) rows.push_back(i);
    } else {
      WriteResults(std::cout, driver.FFound, format);
      std::cout.flush();
    }
    return rows;
  };

  if (!options.FromFile.empty()) {
    // With --from, the saved scan stands in for scanning, and no pumping happens here.
    if (!driver.OpenScan(options.FromFile, options.Source)) return 1;
  } else {
    if (options.Deep)
      driver.StartDeepScan();
    else
      driver.StartFastScan();
    PumpUntilIdle(queue, driver);
    // Failure when an error or warning was shown, or when the scan never reached its results list.
    if (view.Failed() || !view.ResultsShown()) return 1;
    // A stopped scan is kept too: what it found may be all a failing disk gives.
    if (!options.SaveFile.empty() && !driver.SaveScan(options.SaveFile)) return 1;
    // The scan is saved before this check, so a stopped scan is still kept but the command fails.
    if (driver.LastScanStopped()) {
      std::cerr << fmt::format("Scan stopped. Found entries: {} (incomplete)\n", driver.FFound.size());
      return 1;
    }
  }
  if (!recover) return 0;
  // An interrupt that arrives after the scan has ended, or while a saved scan is opened, still
  // prevents the recovery.
  if (gInterrupted) return 1;

  // Recovery lines are the report of this command: echo them as they are logged.
  // Run-log messages arrive with control characters already escaped.
  auto echo = [&](const std::string& message) {
    for (const char* prefix : {"Recovering: ", "RECOVER ERROR: ", "Recovery stopped before the end of: ",
                               kLeftoverLogPrefix})
      if (message.starts_with(prefix)) std::cout << message << "\n";
  };
  // Installed only now, so the scan's log lines are not echoed.
  view.OnLogLine = echo;
  // Nothing selected is not an error: a summary of zero counts is printed and the command
  // succeeds.
  if (view.CheckedRows().empty()) {
    std::cout << RecoverySummaryText(TRecoveryCounts{}) << std::endl;
    return 0;
  }
  driver.RecoverSelected();
  PumpUntilIdle(queue, driver);
  // Exit code 2 marks an output folder that was refused; any other failure or interruption gives
  // 1.
  if (view.OutputRefused()) return 2;
  const TRecoveryCounts& counts = driver.LastRecovery();
  return (view.Failed() || RecoveryFailed(counts) || counts.Stopped || gInterrupted) ? 1 : 0;
}

// The partitions of a whole-disk image or device, with the file system each one begins with.
int ListPartitions(const std::string& sourcePath) {
  TDiskPartitions disk;
  try {
    disk = ListDiskPartitions(sourcePath);
  } catch (const std::exception& e) {
    // The exception is turned into the same error text and advice a scan would show.
    std::cerr << "Error: " << e.what() << "\n";
    const std::string advice = TCliView::ErrorAdvice(ErrorCauseOf(e), geteuid() == 0);
    if (!advice.empty()) std::cerr << advice << "\n";
    return 1;
  }
  std::cout << ContainerSummaryText(disk) << "\n";
  for (const std::string& line : SegmentLines(disk)) std::cout << EscapeControlChars(line) << "\n";
  const TPartitionTable& table = disk.Table;
  if (table.Scheme == psNone) {
    std::cout << "No partition table.\n";
  } else {
    std::cout << fmt::format("Partition table: {} ({}-byte sectors)\n", table.Scheme == psMbr ? "MBR" : "GPT",
                             table.SectorSize);
    // Fixed widths line up the header with the rows below it.
    std::cout << fmt::format("{:>4} {:>14} {:>14} {:>16}  {:<38} {:<11} {}\n", "#", "START SECTOR", "SECTORS", "SIZE",
                             "TYPE", "FILE SYSTEM", "NAME");
    for (size_t i = 0; i < table.Partitions.size(); ++i) {
      const TPartition& p = table.Partitions[i];
      const std::string fs = FileSystemKindText(disk.Kinds[i]);
      std::string line = fmt::format("{:>4} {:>14} {:>14} {:>16}  {:<38} {:<11} {}", p.Number, p.StartSector,
                                     p.SectorCount, p.LengthBytes(), p.TypeText, fs.empty() ? "-" : fs, p.Name);
      // Trailing padding is trimmed, which matters when the name is empty.
      line.erase(line.find_last_not_of(' ') + 1);
      std::cout << line << "\n";
    }
  }
  for (const std::string& problem : table.Problems) std::cout << "Problem: " << problem << "\n";
  return 0;
}

// The volumes found on a source by reading it whole, with how each was found.
int ListFoundVolumes(const std::string& sourcePath, bool verbose) {
  // An interrupt ends the search through the stop callback; what was found is still listed, and
  // the exit code is 1.
  InstallInterruptHandlers();
  const bool showProgress = isatty(STDERR_FILENO) != 0;
  std::vector<TFoundVolume> volumes;
  try {
    auto source = OpenScanSource(sourcePath);
    volumes = FindVolumes(
        *source,
        [verbose](const std::string& line) {
          if (verbose) std::cerr << EscapeControlChars(line) << "\n";
        },
        [showProgress](uint64_t done, uint64_t total) {
          // Example: 512 of 2048 units read shows 25%; a total of 0 shows 100%.
          if (showProgress) std::cerr << fmt::format("\rReading: {}%", total > 0 ? done * 100 / total : 100) << std::flush;
        },
        [] { return gInterrupted.load(); });
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  // Erases the "Reading:" line before the list is printed.
  if (showProgress) std::cerr << "\r\033[K" << std::flush;
  if (gInterrupted) {
    std::cerr << "Stopped: the source was not read to its end.\n";
  }
  if (volumes.empty()) std::cout << "No volume found.\n";
  for (const TFoundVolume& volume : volumes) std::cout << EscapeControlChars(FoundVolumeText(volume)) << "\n";
  return gInterrupted ? 1 : 0;
}

int ListSources() {
  std::vector<TDriveItem> drives = ListDrives();
  std::cout << fmt::format("{:<24} {:>16} {:<6} {:<11} {}\n", "DEVICE", "SIZE", "KIND", "FILE SYSTEM", "LABEL");
  for (const TDriveItem& d : drives) {
    std::string line = fmt::format("{:<24} {:>16} {:<6} {:<11} {}", d.DevicePath, d.SizeBytes,
                                   d.IsWholeDisk ? "disk" : "part", d.FileSystem.empty() ? "-" : d.FileSystem,
                                   EscapeControlChars(d.Label));
    // Trailing padding is trimmed, so a row with an empty label ends cleanly.
    line.erase(line.find_last_not_of(' ') + 1);
    std::cout << line << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vantrel::UseSeparateMappingsForLargeBuffers();
  CLI::App app{"Vantrel File Recovery: finds deleted files and brings them back", "vantrel-cli"};
  // Exactly one subcommand is required, so a bare invocation is a parse error.
  app.require_subcommand(1);
  TCliOptions options;

  app.set_version_flag("--version", std::string("vantrel-cli ") + VANTREL_VERSION_TEXT, "print the version and exit");

  // Returns the options that choose what to scan, which a recovery from a saved scan cannot take.
  auto addScanOptions = [&](CLI::App* command, bool sourceRequired) {
    // SOURCE is required for scan and optional for recover, because --from can replace it. The
    // returned options choose what to scan; --log and --verbose are not among them, so they still
    // work with --from.
    command->add_option("SOURCE", options.Source, "a block device, a disk image file, or a folder")
        ->required(sourceRequired)
        ->type_name("SOURCE");
    std::vector<CLI::Option*> choices;
    choices.push_back(
        command->add_option("--where", options.Where, "disk|image|folder|recycle-bin (default: from the source)")
            ->type_name("WHERE")
            ->check(CLI::IsMember(kWhereWords)));
    choices.push_back(command->add_option("--what", options.What, "all|documents|images|music|videos (default: all)")
                          ->type_name("WHAT")
                          ->check(CLI::IsMember(kWhatWords)));
    choices.push_back(
        command->add_option("--masks", options.Masks, "file-name masks, e.g. \"*.docx,*.jpg\"")->type_name("LIST"));
    choices.push_back(command
                          ->add_option("--partition", options.Partition,
                                       "scan partition N of a whole-disk source (see \"sources SOURCE\")")
                          ->type_name("N")
                          ->check(CLI::PositiveNumber));
    command->add_option("--log", options.LogFile, "the debug log file")->type_name("FILE");
    command->add_flag("--verbose", options.Verbose, "also print the run log on stderr");
    choices.push_back(
        command->add_flag("--deep", options.Deep,
                          "Deep Scan: read the whole source once for lost volumes and earlier file systems"));
    return choices;
  };
  CLI::App* scan = app.add_subcommand("scan", "list deleted files");
  addScanOptions(scan, true);
  scan->add_option("--format", options.Format, "table|csv|json (default: table)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  scan->add_option("--save", options.SaveFile, "keep the scan in FILE, to recover from later with recover --from")
      ->type_name("FILE");
  CLI::App* recover = app.add_subcommand("recover", "scan, then recover the results (or those chosen)");
  const std::vector<CLI::Option*> recoverChoices = addScanOptions(recover, false);
  CLI::Option* from =
      recover
          ->add_option("--from", options.FromFile,
                       "recover from a scan saved with scan --save instead of scanning (SOURCE: where the scanned "
                       "volume is now, if it moved; it must be the same volume)")
          ->type_name("FILE");
  // CLI11 rejects --from together with any option that chooses what to scan.
  for (CLI::Option* choice : recoverChoices) from->excludes(choice);
  recover->add_option("--out", options.OutputFolder, "the output folder")->required()->type_name("DIR");
  recover->add_flag("--include-overwritten", options.IncludeOverwritten,
                    "also write files graded Overwritten (they hold other files' data; counted as damaged)");
  recover->add_option("--select", options.Select, "recover only results whose path matches this glob (repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false);
  CLI::App* sources =
      app.add_subcommand("sources", "list local block devices, or the partitions of a disk image or device");
  std::string sourcesDisk;
  bool sourcesDeep = false;
  // Without SOURCE, sources lists the local devices; with it, the partitions of that SOURCE.
  sources->add_option("SOURCE", sourcesDisk, "a whole-disk image or device whose partitions to list")
      ->type_name("SOURCE");
  sources->add_flag("--deep", sourcesDeep, "read the whole SOURCE and list the volumes found by their boot sectors");
  // Bound to the same field as the scan options' --verbose, which ListFoundVolumes reads.
  sources->add_flag("--verbose", options.Verbose, "with --deep: also print why candidates were rejected or cut short");

  // Hidden: the build writes the manual page and the shell completion from this table.
  app.add_flag_callback("--help-man", [&] {
       // Throwing CLI::Success ends parsing at once, and app.exit then returns 0 without running
       // any command.
       WriteManSections(std::cout, app);
       throw CLI::Success();
     })
      ->group("");
  app.add_flag_callback("--help-bash-completion", [&] {
       WriteBashCompletion(std::cout, app, "vantrel-cli");
       throw CLI::Success();
     })
      ->group("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, version or error message; every nonzero code becomes 2, the
    // usage-error code.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  if (sources->parsed()) {
    // --deep reads the whole source, so it needs an explicit SOURCE.
    if (sourcesDeep) {
      if (sourcesDisk.empty()) {
        std::cerr << "Error: sources --deep needs a SOURCE\n";
        return 2;
      }
      return ListFoundVolumes(sourcesDisk, options.Verbose);
    }
    return sourcesDisk.empty() ? ListSources() : ListPartitions(sourcesDisk);
  }
  // scan already requires SOURCE, so this catches a recover given neither SOURCE nor --from.
  if (options.Source.empty() && options.FromFile.empty()) {
    std::cerr << "SOURCE is required (or --from FILE)\nRun with --help for more information.\n";
    return 2;
  }
  return RunScan(options, recover->parsed());
}
