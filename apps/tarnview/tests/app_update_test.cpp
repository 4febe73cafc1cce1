// Every message's effect on the application state and on the requests the
// stand-in monitor receives.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app_support.hpp"

namespace {

using namespace app_test;
using app::EntryAction;
using app::Page;
using state::files::FileDialog;
using ui_components::confirm::ConfirmMsg;
using ui_components::finder::FinderMsg;
using ui_components::titlebar::TitleBarMsg;
using V = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so what one test writes into its fixture's
// members is not carried into the next.
class Update : public Connected {};

// The messages run in sequence and each expectation depends on what the earlier ones fetched: a
// page asks only for data that no page before it has asked for, with the overview as the
// exception.
TEST_F(Update, PagesFetchWhatTheyLack) {
  // Settings, activity page 1 and the root came with the connection.
  EXPECT_EQ(requests_of(Msg::SetPage{Page::Jobs}), V{"GET /api/jobs"});
  EXPECT_EQ(a().page, Page::Jobs);
  // page_dir is the sign of the last move along the tabs: 1 going forward to jobs, 0 when the page
  // stays the same, -1 going back from config to files.
  EXPECT_EQ(a().page_dir, 1);
  EXPECT_EQ(requests_of(Msg::SetPage{Page::Jobs}), V{});
  EXPECT_EQ(a().page_dir, 0);
  // The audit page shows the same job list as the jobs page, so the list fetched for jobs two
  // steps earlier already serves it.
  EXPECT_EQ(requests_of(Msg::SetPage{Page::Audit}), V{});
  EXPECT_EQ(requests_of(Msg::SetPage{Page::Config}), V{});
  EXPECT_EQ(requests_of(Msg::SetPage{Page::Files}), V{});
  EXPECT_EQ(a().page_dir, -1);
  // The overview asks again for all it shows, even activity page 1, which the connection already
  // brought. The expected list is sorted, so the order in which the three requests arrive is not
  // checked.
  EXPECT_EQ(requests_of(Msg::SetPage{Page::Overview}),
            sorted({"GET /api/stats", "GET /api/transfers", "GET /api/activity?page=1&limit=50"}));
  EXPECT_EQ(a().page, Page::Overview);
}

// A data set asked for and not yet answered counts as requested: entering
// the page twice asks once.
TEST_F(Update, APageEnteredTwiceAsksOnce) {
  monitor.clear();
  send(Msg::SetPage{Page::Audit});
  ASSERT_TRUE(a().jobs.has_value());
  EXPECT_TRUE(a().jobs->is_loading());
  // The jobs page needs the same list that the audit page is still waiting for, so three page
  // changes in a row must share one request.
  send(Msg::SetPage{Page::Jobs});
  send(Msg::SetPage{Page::Audit});
  settle(a());
  EXPECT_EQ(seen(monitor), V{"GET /api/jobs"});
}

TEST_F(Update, ApplicationAndWindow) {
  EXPECT_FALSE(a().light);
  send(Msg::ToggleTheme{});
  EXPECT_TRUE(a().light);
  EXPECT_TRUE(a().light_theme());
  send(Msg::ToggleShortcuts{});
  EXPECT_TRUE(a().shortcuts_open);
  send(Msg::ToggleShortcuts{});
  EXPECT_FALSE(a().shortcuts_open);

  send(Msg::TitleBar{TitleBarMsg::Drag});
  send(Msg::TitleBar{TitleBarMsg::Maximize});
  // Taking the commands also empties the queue, so the second take finds nothing. Without that, a
  // drag or maximize would be carried out again on the next take.
  const auto cmds = a().take_window_cmds();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_TRUE(a().take_window_cmds().empty());
  // update() returns true to say that the program should end. The title bar's close button and
  // Quit give the same answer, while ordinary messages return false.
  EXPECT_TRUE(a().update(Msg::TitleBar{TitleBarMsg::Close}));
  EXPECT_TRUE(a().update(Msg::Quit{}));
}

TEST_F(Update, ToastsAreDismissed) {
  a().toasts.push(app::ToastKind::Info, "one");
  a().toasts.push(app::ToastKind::Info, "two");
  // A toast is dismissed by its id and not by its position. The front one is the first pushed, so
  // "two" must be the one that stays.
  send(Msg::Toast{{a().toasts.toasts.front().id}});
  EXPECT_EQ(toast_texts(a()), V{"two"});
}

TEST_F(Update, Selection) {
  const std::size_t n = a().browser.listing()->size();
  // Two steps down from row 0 must reach row 2 without touching the end of the list, so the
  // listing needs at least three rows.
  ASSERT_GT(n, 2u);
  send(Msg::SelectUp{});
  EXPECT_EQ(a().browser.selected, 0u);
  send(Msg::SelectDown{});
  send(Msg::SelectDown{});
  EXPECT_EQ(a().browser.selected, 2u);
  // Setting the index directly puts the selection on the last row. One more step down must stay at
  // n - 1 and not wrap round to 0, and a step up then gives n - 2.
  a().browser.selected = n - 1;
  send(Msg::SelectDown{});
  EXPECT_EQ(a().browser.selected, n - 1);
  send(Msg::SelectUp{});
  EXPECT_EQ(a().browser.selected, n - 2);

  // While a listing loads there is nothing to move through.
  select("Documents");
  send(Msg::OpenSelected{});
  // An index of 5 stands for a selection left over from a longer listing. With no rows loaded, a
  // step in either direction puts it back to 0 and does not count on from 5.
  a().browser.selected = 5;
  send(Msg::SelectDown{});
  EXPECT_EQ(a().browser.selected, 0u);
  a().browser.selected = 5;
  send(Msg::SelectUp{});
  EXPECT_EQ(a().browser.selected, 0u);
}

TEST_F(Update, FoldersOpenAndClose) {
  select("big.iso");
  EXPECT_EQ(requests_of(Msg::OpenSelected{}), V{});  // a file does not open
  EXPECT_EQ(a().browser.path.size(), 1u);

  select("Documents");
  EXPECT_EQ(requests_of(Msg::OpenSelected{}), V{"GET /api/children?ino=2"});
  ASSERT_EQ(a().browser.current_ino(), 2u);
  // OpenEntry names its row by inode and looks it up in the open listing. 13 is Letters inside
  // Documents; 999 matches no row, so the path stays as it was and nothing is sent.
  EXPECT_EQ(requests_of(Msg::OpenEntry{13}), V{"GET /api/children?ino=13"});
  EXPECT_EQ(a().browser.current_ino(), 13u);
  EXPECT_EQ(requests_of(Msg::OpenEntry{999}), V{});  // no such row
  EXPECT_EQ(a().browser.current_ino(), 13u);

  // Going up shows the kept listing; only one that is not loaded is fetched.
  a().browser.selected = 1;
  // Each path level keeps its own listing, so leaving Letters uncovers the rows of Documents
  // without a request. The selection goes back to 0 because the index belonged to the listing just
  // left.
  EXPECT_EQ(requests_of(Msg::GoUp{}), V{});
  EXPECT_EQ(a().browser.current_ino(), 2u);
  EXPECT_EQ(a().browser.selected, 0u);
  // Going up discarded the Letters level together with its listing, so entering it again has to
  // fetch it again.
  EXPECT_EQ(requests_of(Msg::OpenEntry{13}), V{"GET /api/children?ino=13"});
  // The number in OpenCrumb is how many path levels remain: 1 leaves just the root, 2 leaves the
  // root and one folder.
  EXPECT_EQ(requests_of(Msg::OpenCrumb{1}), V{});
  EXPECT_EQ(a().browser.path.size(), 1u);

  // The root is never left; a root that failed to load is fetched again.
  EXPECT_EQ(requests_of(Msg::GoUp{}), V{});
  EXPECT_EQ(a().browser.path.size(), 1u);
  // Going up from the root changes no level, but it doubles as a retry: a listing in the failed
  // state is requested again while the path keeps its single entry.
  a().browser.path.back().listing = state::Loadable<std::vector<state::types::Entry>>::Failed{"boom"};
  EXPECT_EQ(requests_of(Msg::GoUp{}), V{"GET /api/children?ino=1"});
  EXPECT_EQ(a().browser.path.size(), 1u);
}

TEST_F(Update, CrumbsDropTheFoldersBelow) {
  open("Documents");
  open("Letters");
  ASSERT_EQ(a().browser.path.size(), 3u);
  // path[1] is Documents. Marking it as loading stands for a folder that was left before its
  // answer came, so going back to it must ask for inode 2 again.
  a().browser.path[1].listing = state::Loadable<std::vector<state::types::Entry>>::Loading{};
  a().browser.selected = 1;
  EXPECT_EQ(requests_of(Msg::OpenCrumb{2}), V{"GET /api/children?ino=2"});
  EXPECT_EQ(a().browser.path.size(), 2u);
  EXPECT_EQ(a().browser.selected, 0u);
  open("Letters");
  // The root's listing was loaded all along, so dropping both folders below it needs no request.
  EXPECT_EQ(requests_of(Msg::OpenCrumb{1}), V{});
  EXPECT_EQ(a().browser.path.size(), 1u);
}

TEST_F(Update, FinderSearchesOnceTheQueryRests) {
  a().browser.last_query = "kept";
  send(Msg::OpenFinder{});
  EXPECT_TRUE(a().browser.finder.open);
  EXPECT_TRUE(a().browser.finder.query.empty());
  EXPECT_EQ(a().browser.last_query, "kept");  // not touched until a search starts

  monitor.clear();
  a().tick(1.0f);
  // Each edit restarts the wait from the clock of the latest tick, here 1.0. Four quick edits must
  // therefore lead to one search, for the last text.
  for (const char* q : {"t", "tr", "tra", " track "}) {
    send(Msg::Finder{FinderMsg::Query{q}});
    EXPECT_EQ(a().browser.query_changed_at, 1.0f);
  }
  a().tick(1.1f);
  // The wait is a quarter of a second: with the last edit at 1.0, a tick at 1.2499 is still too
  // early and the one at 1.25 starts the search.
  a().tick(1.2499f);
  settle(a());
  EXPECT_EQ(seen(monitor), V{});
  EXPECT_EQ(a().browser.last_query, "kept");

  a().tick(1.25f);
  // The surrounding blanks of " track " are trimmed before the query is stored and sent.
  EXPECT_EQ(a().browser.last_query, "track");
  ASSERT_TRUE(a().browser.search.has_value());
  EXPECT_TRUE(a().browser.search->is_loading());
  EXPECT_FALSE(a().browser.query_changed_at.has_value());
  ASSERT_TRUE(pump_until([&] { return a().browser.search->loaded() != nullptr; }));
  // Starting the search cleared query_changed_at, so a later tick with the same text must not
  // search again. The single request below shows it.
  a().tick(2.0f);
  settle(a());
  EXPECT_EQ(seen(monitor), V{"GET /api/search?q=track&limit=50"});
  EXPECT_EQ(a().browser.search->loaded()->size(), 50u);

  // A blank query forgets the results and sends nothing.
  monitor.clear();
  send(Msg::Finder{FinderMsg::Query{"  "}});
  // The edit was made at clock 2.0, so 3.0 is well past the wait. The trimmed query is empty,
  // which takes the clearing branch and not the request.
  a().tick(3.0f);
  EXPECT_FALSE(a().browser.search.has_value());
  EXPECT_TRUE(a().browser.last_query.empty());
  settle(a());
  EXPECT_EQ(seen(monitor), V{});
}

TEST_F(Update, FinderOpensAHit) {
  send(Msg::OpenFinder{});
  send(Msg::Finder{FinderMsg::Query{"to-bank"}});
  a().tick(1.0f);
  ASSERT_TRUE(pump_until([&] { return a().browser.search && a().browser.search->loaded(); }));
  ASSERT_EQ(a().browser.search->loaded()->size(), 1u);

  EXPECT_EQ(requests_of(Msg::Finder{FinderMsg::Open{5}}), V{});  // no such row
  // Open takes an index into the results. The hit lies in Letters, so its parent folder opens and
  // the whole path to it is rebuilt, while only the innermost folder, inode 13, is fetched.
  EXPECT_EQ(requests_of(Msg::Finder{FinderMsg::Open{0}}), V{"GET /api/children?ino=13"});
  EXPECT_FALSE(a().browser.finder.open);
  EXPECT_EQ(a().browser.breadcrumb(),
            (std::vector<state::files::Crumb>{{1, "root"}, {2, "Documents"}, {13, "Letters"}}));
  EXPECT_FALSE(a().browser.search.has_value());
  EXPECT_TRUE(a().browser.last_query.empty());
}

TEST_F(Update, EntryActionsAndBusyEntries) {
  select("big.iso");
  // An entry action that succeeds is followed by a new listing of the open folder, here the root,
  // so the rows show the entry's new state.
  EXPECT_EQ(requests_of(Msg::RunEntryAction{EntryAction::Pin{}}), sorted({"POST /api/pin", "GET /api/children?ino=1"}));
  EXPECT_EQ(last_toast(a()), "pin ok");
  EXPECT_FALSE(a().browser.busy.contains(7));
  // A pinned file cannot be evicted: unpin it for the rest.
  EXPECT_EQ(requests_of(Msg::RunEntryAction{EntryAction::Unpin{}}), sorted({"POST /api/unpin", "GET /api/children?ino=1"}));

  // While an operation runs the entry takes no second one, not even a question.
  monitor.set_faults({{"faults", {"delay-ms=400"}}, {"paths", {"/api/download"}}});
  monitor.clear();
  send(Msg::RunEntryAction{EntryAction::Download{}});
  // The set of busy entries holds inodes. The 400 ms delay keeps the download unanswered, so the
  // next two messages reach inode 7 while it is still marked.
  EXPECT_TRUE(a().browser.busy.contains(7));
  send(Msg::RunEntryAction{EntryAction::Evict{}});
  EXPECT_FALSE(a().pending_confirm.has_value());
  send(Msg::RunEntryAction{EntryAction::Download{}});
  ASSERT_TRUE(pump_until([&] { return !a().browser.busy.contains(7); }));
  settle(a());
  // A single POST shows that the second download was dropped and not queued for later.
  EXPECT_EQ(seen(monitor), sorted({"POST /api/download", "GET /api/children?ino=1"}));
  monitor.set_faults({{"faults", json::array()}});

  // Evicting asks first; "no" runs nothing, "yes" runs it.
  send(Msg::RunEntryAction{EntryAction::Evict{}});
  ASSERT_TRUE(a().pending_confirm.has_value());
  EXPECT_EQ(a().pending_confirm->question, "evict big.iso from the local cache?");
  EXPECT_EQ(requests_of(Msg::Confirm{ConfirmMsg::No}), V{});
  EXPECT_FALSE(a().pending_confirm.has_value());
  send(Msg::RunEntryAction{EntryAction::Evict{}});
  EXPECT_EQ(requests_of(Msg::Confirm{ConfirmMsg::Yes}), sorted({"POST /api/evict", "GET /api/children?ino=1"}));
  EXPECT_FALSE(a().pending_confirm.has_value());
  EXPECT_EQ(requests_of(Msg::Confirm{ConfirmMsg::Yes}), V{});  // nothing left to answer

  // A delete is named after its row; a second question replaces the first.
  select("a file with spaces & symbols.txt");
  send(Msg::RunEntryAction{EntryAction::Evict{}});
  // The evict question is still open here. Delete takes its place, so the one "yes" below must
  // send the delete and no evict.
  send(Msg::RunEntryAction{EntryAction::Delete{}});
  EXPECT_EQ(a().pending_confirm->question,
            "delete a file with spaces & symbols.txt? it is removed from Drive too (folders must be empty)");
  EXPECT_EQ(requests_of(Msg::Confirm{ConfirmMsg::Yes}), sorted({"POST /api/delete", "GET /api/children?ino=1"}));
  EXPECT_EQ(last_toast(a()), "deleted a file with spaces & symbols.txt");
  // The rows are read after the delete and its new listing have come in; inode 6 is the deleted
  // file.
  const auto& names = *a().browser.listing();
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const auto& e) { return e.ino == 6; }));

  // A tree conversion asks; a file's conversion does not.
  select("Music");
  // The flag picks the target format: true asks for zstd, as the question text confirms.
  send(Msg::RunEntryAction{EntryAction::ConvertTree{true}});
  EXPECT_EQ(a().pending_confirm->question, "convert the whole Music tree to zstd?");
  EXPECT_EQ(requests_of(Msg::Confirm{ConfirmMsg::Yes}), sorted({"POST /api/format-tree", "GET /api/children?ino=1"}));
  select("big.iso");
  EXPECT_EQ(requests_of(Msg::RunEntryAction{EntryAction::ConvertFormat{true}}),
            sorted({"POST /api/format", "GET /api/children?ino=1"}));
  EXPECT_EQ(last_toast(a()), "converted to zstd");
}

TEST_F(Update, Dialogs) {
  send(Msg::NewFolder{});
  ASSERT_TRUE(a().browser.dialog.has_value());
  EXPECT_EQ(*a().browser.dialog, FileDialog(FileDialog::NewFolder{""}));
  // A name must be one plain path step: not empty or blank, with no slash or backslash, and not
  // "..". A refused name leaves the dialog open so that it can be corrected.
  for (const char* bad : {"", "  ", "a/b", "..", "a\\b"}) {
    send(Msg::FilesDialogInput{bad});
    EXPECT_EQ(requests_of(Msg::DialogSubmit{}), V{}) << bad;
    EXPECT_TRUE(a().browser.dialog.has_value());
  }
  send(Msg::FilesDialogInput{"  Fresh  "});
  monitor.clear();
  send(Msg::DialogSubmit{});
  EXPECT_FALSE(a().browser.dialog.has_value());
  // The new folder has no inode yet, so its parent, inode 1, is the one marked busy until the
  // answer comes.
  EXPECT_TRUE(a().browser.busy.contains(1));  // the folder it is created in
  ASSERT_TRUE(pump_until([&] { return !a().browser.busy.contains(1); }));
  settle(a());
  EXPECT_EQ(seen(monitor), sorted({"POST /api/mkdir", "GET /api/children?ino=1"}));
  // The mkdir request is the first in the log because the new listing is asked for after it. The
  // body carries the trimmed name.
  EXPECT_EQ(json::parse(monitor.requests().front().at("body").get<std::string>()),
            json({{"name", "Fresh"}, {"parent_ino", 1}}));
  EXPECT_EQ(last_toast(a()), "created folder Fresh");

  select("big.iso");
  send(Msg::RenameSelected{});
  EXPECT_EQ(*a().browser.dialog, FileDialog(FileDialog::Rename{"big.iso", 7}));
  send(Msg::FilesDialogInput{"bigger.iso"});
  // Input replaces the whole text of the dialog and does not append to it. The inode stays the one
  // taken when the dialog opened, so the rename still reaches the same entry.
  EXPECT_EQ(*a().browser.dialog, FileDialog(FileDialog::Rename{"bigger.iso", 7}));
  EXPECT_EQ(requests_of(Msg::DialogSubmit{}), sorted({"POST /api/rename", "GET /api/children?ino=1"}));
  EXPECT_EQ(last_toast(a()), "renamed to bigger.iso");

  send(Msg::NewFolder{});
  send(Msg::DialogCancel{});
  EXPECT_FALSE(a().browser.dialog.has_value());
  send(Msg::FilesDialogInput{"x"});  // no dialog: nothing
  EXPECT_FALSE(a().browser.dialog.has_value());
}

TEST_F(Update, CutAndPaste) {
  EXPECT_EQ(requests_of(Msg::Paste{}), V{});  // nothing cut

  select("big.iso");
  send(Msg::Cut{});
  EXPECT_EQ(a().browser.cut, (state::files::Cut{"big.iso", 7}));
  EXPECT_EQ(last_toast(a()), "cut big.iso — open a folder and press p");
  open("Music");
  // The move goes to the folder open at the time of the paste, and that folder's listing, inode 5,
  // is the one fetched again. The cut is then used up.
  EXPECT_EQ(requests_of(Msg::Paste{}), sorted({"POST /api/move", "GET /api/children?ino=5"}));
  EXPECT_FALSE(a().browser.cut.has_value());
  EXPECT_EQ(last_toast(a()), "moved big.iso");
}

// A folder cannot move into itself, nor into any folder below it.
TEST_F(Update, PasteIntoItselfOrBelowIsRefused) {
  // Depth 1 pastes inside Documents itself and depth 2 inside Letters below it. Each round starts
  // by going back to the root, where Documents can be selected.
  for (std::size_t depth : {1u, 2u}) {
    send(Msg::OpenCrumb{1});
    select("Documents");
    send(Msg::Cut{});
    open("Documents");
    if (depth == 2) open("Letters");
    // The refusal is made before anything is sent: at both depths the cut folder is itself part of
    // the open path. The cut is dropped as well, so a later paste has nothing to move.
    EXPECT_EQ(requests_of(Msg::Paste{}), V{}) << depth;
    EXPECT_EQ(last_toast(a()), "cannot move a folder into itself");
    EXPECT_FALSE(a().browser.cut.has_value());
  }
  send(Msg::OpenCrumb{1});
  a().browser.selected = 0;
  a().browser.path.back().listing.loaded()->front().ino = 1;  // the root itself as a row
  // The number of toasts is taken before the cut, to show that cutting the root is ignored without
  // any message.
  const std::size_t toasts = a().toasts.toasts.size();
  send(Msg::Cut{});
  EXPECT_FALSE(a().browser.cut.has_value());
  EXPECT_EQ(a().toasts.toasts.size(), toasts);
}

TEST_F(Update, StorageFormat) {
  select("Music");
  // A folder has no storage format of its own, so no panel opens and nothing is asked.
  EXPECT_EQ(requests_of(Msg::ShowFormat{}), V{});
  EXPECT_FALSE(a().browser.format_panel.has_value());
  select("big.iso");
  send(Msg::ShowFormat{});
  ASSERT_TRUE(a().browser.format_panel.has_value());
  EXPECT_EQ(a().browser.format_panel->ino, 7u);
  EXPECT_TRUE(a().browser.format_panel->info.is_loading());
  ASSERT_TRUE(pump_until([&] { return a().browser.format_panel->info.loaded() != nullptr; }));
  EXPECT_EQ(a().browser.format_panel->info.loaded()->format, state::types::StorageFormat::Zstd);
}

TEST_F(Update, ActivityPages) {
  send(Msg::SetPage{Page::Jobs});
  // Both answers are awaited so that a late one cannot arrive while the paging requests below are
  // being counted.
  ASSERT_TRUE(pump_until([&] { return a().jobs_activity && a().jobs_activity->loaded() && a().jobs && !a().jobs->is_loading(); }));
  // With 50 entries to a page, 135 entries fill two pages and leave 35 for a third, which makes
  // page 3 the last.
  ASSERT_EQ(a().jobs_activity->loaded()->total, 135u);  // three pages
  EXPECT_EQ(requests_of(Msg::ActivityPrev{}), V{});
  EXPECT_EQ(a().activity_page, 1u);
  monitor.clear();
  send(Msg::ActivityNext{});
  EXPECT_EQ(a().activity_page, 2u);
  EXPECT_TRUE(a().jobs_activity->is_loading());
  send(Msg::ActivityNext{});  // the page count is 1 while loading
  EXPECT_EQ(a().activity_page, 2u);
  ASSERT_TRUE(pump_until([&] { return a().jobs_activity->loaded() != nullptr; }));
  settle(a());
  EXPECT_EQ(seen(monitor), V{"GET /api/activity?page=2&limit=50"});
  EXPECT_EQ(requests_of(Msg::ActivityNext{}), V{"GET /api/activity?page=3&limit=50"});
  EXPECT_EQ(requests_of(Msg::ActivityNext{}), V{});  // the last page
  EXPECT_EQ(a().activity_page, 3u);
  EXPECT_EQ(requests_of(Msg::ActivityPrev{}), V{"GET /api/activity?page=2&limit=50"});

  // Failing uploads are retried or dismissed by inode.
  const auto retried = requests_of(Msg::RetryActivity{12});
  // A retry can change several views, so the folder, the transfers, the jobs and the activity are
  // all fetched again. The activity request keeps the page being shown, 2, and does not jump back
  // to 1.
  EXPECT_EQ(retried, sorted({"POST /api/retry", "GET /api/children?ino=1", "GET /api/transfers", "GET /api/jobs",
                             "GET /api/activity?page=2&limit=50"}));
  EXPECT_EQ(last_toast(a()), "retry ok");
  // A failed action fetches nothing again; the toast passes on the monitor's status and message.
  EXPECT_EQ(requests_of(Msg::DismissActivity{999}), V{"POST /api/dismiss"});
  EXPECT_EQ(last_toast(a()), "dismiss: HTTP 404: no pending upload for inode 999");
}

TEST_F(Update, ActivityPageCountOfTheLoadedTotal) {
  // The page count is the total divided by 50, rounded up, and at least 1. Starting on page 1, one
  // step forward stays there for 0 and 50 entries and reaches page 2 for 51.
  for (auto [total, last] : {std::pair{0u, 1u}, {50u, 1u}, {51u, 2u}}) {
    a().activity_page = 1;
    state::types::ActivityPage p;
    p.total = total;
    a().jobs_activity = state::Loadable<state::types::ActivityPage>::Loaded{p};
    send(Msg::ActivityNext{});
    EXPECT_EQ(a().activity_page, last) << total;
  }
  a().activity_page = 1;
  // A failed page has no total, so it counts as one page and there is nowhere to go forward to.
  a().jobs_activity = state::Loadable<state::types::ActivityPage>::Failed{"x"};
  send(Msg::ActivityNext{});
  EXPECT_EQ(a().activity_page, 1u);
  // The step to page 2 in the 51 case sent a real request; its answer is awaited before the test
  // ends.
  settle(a());
}

TEST_F(Update, Jobs) {
  monitor.clear();
  send(Msg::StartAudit{});
  EXPECT_TRUE(a().jobs_in_flight.empty());  // only once it started
  ASSERT_TRUE(pump_until([&] { return !a().jobs_in_flight.empty(); }));
  EXPECT_EQ(a().jobs_in_flight, V{"audit"});
  EXPECT_EQ(last_toast(a()), "audit started");
  ASSERT_TRUE(pump_until([&] { return a().audit_job.has_value(); }));
  EXPECT_EQ(a().audit_job->status, state::types::JobStatus::Running);
  EXPECT_EQ(requests_of(Msg::StartAudit{}), V{});  // in flight

  // Two starts before the first answer are two requests; the monitor
  // refuses the second.
  monitor.clear();
  send(Msg::StartRescan{});
  send(Msg::StartRescan{});
  // The answers to the two starts may come in either order, so the whole toast list is searched
  // and not just the last toast.
  ASSERT_TRUE(pump_until([&] {
    const auto t = toast_texts(a());
    return std::count(t.begin(), t.end(), "rescan started") == 1 &&
           std::any_of(t.begin(), t.end(), [](const std::string& s) { return s.starts_with("rescan: HTTP 409"); });
  }));
  settle(a());
  const auto sent = seen(monitor);
  // Only the POSTs are counted, because the log may also hold status requests for the started
  // jobs.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /api/rescan"), 2);
  // A started job is followed by a status request under its job id, which is "repair" although the
  // start goes to the audit/repair path.
  EXPECT_EQ(requests_of(Msg::StartRepair{}), sorted({"POST /api/audit/repair", "GET /api/jobs?id=repair"}));
}

TEST_F(Update, ConfigForm) {
  ASSERT_TRUE(a().config_form.loaded.has_value());
  EXPECT_EQ(a().config_form.cache_max, "20");
  // ConfigInput carries the text and the index of its field: 0 is the remote sync interval, 1 the
  // local one and 4 the evict buffer.
  send(Msg::ConfigInput{"5", 4});
  EXPECT_EQ(a().config_form.evict_buffer, "5");
  EXPECT_TRUE(a().config_form.edited);
  send(Msg::ConfigInput{"x", 9});  // no such field
  EXPECT_EQ(a().config_form.evict_buffer, "5");

  send(Msg::ConfigInput{"abc", 0});
  // Text that is not a number is caught in the form itself: an error is set, nothing is sent and
  // the form does not enter the saving state.
  EXPECT_EQ(requests_of(Msg::ConfigSave{}), V{});
  ASSERT_TRUE(a().config_form.save_error.has_value());
  EXPECT_FALSE(a().config_form.saving);

  send(Msg::ConfigInput{"30", 0});
  monitor.clear();
  send(Msg::ConfigSave{});
  EXPECT_TRUE(a().config_form.saving);
  // Starting a valid save clears the error that the refused one left behind.
  EXPECT_FALSE(a().config_form.save_error.has_value());
  send(Msg::ConfigSave{});  // one at a time
  ASSERT_TRUE(pump_until([&] { return !a().config_form.saving; }));
  settle(a());
  EXPECT_EQ(seen(monitor), sorted({"POST /api/config", "GET /api/config"}));
  // Both changed fields are named. The evict buffer was edited before the refused save, which
  // shows that the refusal kept the pending edits.
  EXPECT_EQ(last_toast(a()), "saved: remote_sync_interval_secs, cache_evict_buffer_gb");
  EXPECT_FALSE(a().config_form.edited);
  EXPECT_EQ(a().config_form.remote_sync, "30");

  send(Msg::ConfigInput{"1", 1});
  send(Msg::ConfigReset{});
  // Reset puts back the values last loaded from the monitor, so the typed "1" gives way to "10".
  EXPECT_EQ(a().config_form.local_sync, "10");
  EXPECT_FALSE(a().config_form.edited);
}

// The upload requests the monitor saw: (name, bytes).
std::vector<std::pair<std::string, std::uint64_t>> uploads(Monitor& m) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  // The log also holds the listing requests that follow an upload, so entries are picked by path.
  // They keep the order in which the monitor received them.
  for (const json& r : m.requests())
    if (r.at("path") == "/api/upload")
      out.emplace_back(r.at("params").at("name").get<std::string>(), r.at("body_size").get<std::uint64_t>());
  return out;
}

TEST_F(Update, DroppedFilesUploadOverHttp) {
  TempDir tmp;
  // A folder and a path that does not exist are both turned away, with the same message and before
  // any request.
  for (const std::string& p : {tmp.path(), tmp.path() + "/missing"}) {
    EXPECT_EQ(requests_of(Msg::FileDropped{p}), V{});
    EXPECT_EQ(last_toast(a()), "drop a file, not a folder");
  }
  open("Music");
  const std::string file = tmp.file("song.ogg", std::string(3000, 's'));
  monitor.clear();
  send(Msg::FileDropped{file});
  EXPECT_EQ(last_toast(a()), "uploading song.ogg over HTTP...");
  // Waiting for the prefix "uploaded" does not match the "uploading" toast that comes first. Each
  // drop pushes its own "uploading" toast, so an earlier success cannot end a later wait.
  ASSERT_TRUE(pump_until([&] { return last_toast(a()).starts_with("uploaded"); }));
  settle(a());
  // 3000 bytes are about 0.003 MB, which one decimal place shows as 0.0.
  EXPECT_EQ(last_toast(a()), "uploaded song.ogg (0.0 MB) — syncs to Drive shortly");
  EXPECT_EQ(uploads(monitor), (std::vector<std::pair<std::string, std::uint64_t>>{{"song.ogg", 3000}}));
  // Query parameters are text, so the inode is compared with "5" and not with the number.
  EXPECT_EQ(monitor.requests().front().at("params").at("parent_ino"), "5");
  EXPECT_EQ(monitor.requests().back().at("target"), "/api/children?ino=5");

  // A name that is not UTF-8 still uploads: the file is opened by its bytes,
  // only the name shown and sent is made text.
  const std::string odd = tmp.file("b\xff.bin", "12345");
  monitor.clear();
  send(Msg::FileDropped{odd});
  // The byte 0xff can never occur in UTF-8, so it becomes the replacement character U+FFFD in the
  // toast and in the name sent, while the five bytes of content go through unchanged.
  EXPECT_EQ(last_toast(a()), "uploading b\uFFFD.bin over HTTP...");
  ASSERT_TRUE(pump_until([&] { return last_toast(a()).starts_with("uploaded"); }));
  EXPECT_EQ(uploads(monitor), (std::vector<std::pair<std::string, std::uint64_t>>{{"b\uFFFD.bin", 5}}));
}

// With the monitor on this machine and its mount point here, a dropped file
// is copied into the open folder's place in the mount, never outside it.
TEST_F(Update, DroppedFilesGoIntoTheMount) {
  // The dropped file lives in a directory of its own, so a song.ogg found under tmp can only have
  // been put there by the upload.
  TempDir tmp, src;
  const std::string mount = tmp.path() + "/mnt";
  std::filesystem::create_directories(mount + "/Music");
  state::types::RemoteConfig cfg = *a().remote_config->loaded();
  // Only the mount point differs from the configuration the monitor sent; everything else in the
  // copy stays as loaded.
  cfg.mount_point = mount;
  a().remote_config = state::Loadable<state::types::RemoteConfig>::Loaded{cfg};
  const std::string file = src.file("song.ogg", "abc");
  const auto uploaded = [&] { return last_toast(a()).starts_with("uploaded"); };

  open("Music");
  monitor.clear();
  send(Msg::FileDropped{file});
  EXPECT_EQ(last_toast(a()), "uploading song.ogg...");
  ASSERT_TRUE(pump_until(uploaded));
  settle(a());
  EXPECT_EQ(last_toast(a()), "uploaded song.ogg (0.0 MB) — syncs to Drive shortly");
  EXPECT_EQ(api_test::slurp(mount + "/Music/song.ogg"), "abc");
  // The local copy replaces the upload request altogether, so the new listing of the open folder
  // is all the monitor sees.
  EXPECT_EQ(seen(monitor), V{"GET /api/children?ino=5"});

  // No such folder in the mount: over HTTP.
  send(Msg::OpenCrumb{1});
  // Only Music was created under the mount point, so Photos has no directory there to copy into.
  open("Photos");
  monitor.clear();
  send(Msg::FileDropped{file});
  EXPECT_EQ(last_toast(a()), "uploading song.ogg over HTTP...");
  ASSERT_TRUE(pump_until(uploaded));
  EXPECT_EQ(uploads(monitor).size(), 1u);

  // A folder name that is not one plain step never builds a local path.
  a().browser.path.back().name = "..";
  monitor.clear();
  send(Msg::FileDropped{file});
  EXPECT_EQ(last_toast(a()), "uploading song.ogg over HTTP...");
  ASSERT_TRUE(pump_until(uploaded));
  EXPECT_EQ(uploads(monitor).size(), 1u);
  // The mount point joined with ".." is tmp itself, an existing directory, so checking only that
  // the target exists would let the copy land here.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/song.ogg"));
}

TEST(UpdateWithoutConnection, ChangesStateAndSendsNothing) {
  Home home;
  TarnviewApp a(false, app::SavedAccount::Skip);
  ASSERT_TRUE(a.login.has_value());
  EXPECT_FALSE(a.api.has_value());
  a.update(Msg::ConfigReset{});  // nothing loaded yet: nothing
  EXPECT_FALSE(a.config_form.loaded.has_value());
  for (Msg m : {Msg(Msg::SetPage{Page::Jobs}), Msg(Msg::Refresh{}), Msg(Msg::StartAudit{}), Msg(Msg::GoUp{}),
                Msg(Msg::RetryActivity{3}), Msg(Msg::ActivityNext{})})
    EXPECT_FALSE(a.update(m));
  EXPECT_FALSE(a.jobs.has_value());
  EXPECT_TRUE(a.browser.path.empty());
  // The action is called directly because there is no listing to select a row from. Inode 5 must
  // not be marked busy, since no answer would ever come to clear the mark.
  a.run_entry_action(EntryAction::Pin{}, 5);
  EXPECT_TRUE(a.browser.busy.empty());

  // A drop has nowhere to go, even with a mount point known.
  TempDir tmp;
  state::types::RemoteConfig cfg;
  // The mount point is a real directory, so a local copy would be possible; the missing connection
  // must be what stops it.
  cfg.mount_point = tmp.path();
  a.remote_config = state::Loadable<state::types::RemoteConfig>::Loaded{cfg};
  a.update(Msg::FileDropped{tmp.file("a.txt", "x")});
  EXPECT_EQ(last_toast(a), "not connected — nothing to upload to");
  settle(a);
  // An empty event queue shows that no background work reported back, neither for the messages nor
  // for the drop.
  EXPECT_EQ(a.events_rx.size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/a.txt"));
  // The dropped file already lies in the mount directory, so a count of exactly one entry means
  // that no copy or partial file was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

}  // namespace
