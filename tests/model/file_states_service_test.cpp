// The states interface with two accounts, asked over the session bus as a
// file manager asks: each path answered by the account whose folder holds
// it, each account's changes announced under its own folder, and accounts
// added and removed while it runs.
#include "core/file_states_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "core/accounts.h"
#include "support/standin_client.h"
#include "support/test_support.h"

using test_support::make_directories;
using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::TempHome;
using test_support::write_file;
using Answer = std::map<std::string, std::string>;

namespace {

// The service, both accounts and the caller live in this one process. SetUp puts the accounts on
// disk, builds Accounts from them and the service on top; feed() hands client output to one
// account's states, and the tests look at the result through bus calls and through the signals
// on_signal collects. Replies and signals both arrive from the main loop, so nothing shows in
// changed or resets until a test runs it.
class FileStatesTwoAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        first_folder = home / "OneDrive";
        work_folder = home / "OneDrive - work";
        work_config = home / ".config/onedrive-work";
        // Both config directories hold a token before Accounts is constructed, each with its own
        // text.
        for (const auto& config : {home / ".config/onedrive", work_config}) {
            make_directories(config);
            write_file(config + "/refresh_token", "token of " + config);
        }
        for (const auto& folder : {first_folder + "/Docs", work_folder + "/Reports"})
            make_directories(folder);
        write_file(first_folder + "/Docs/a.txt", "");
        write_file(work_folder + "/Reports/r.txt", "");
        write_file(work_folder + "/plan.txt", "");
        {
            // The block ends this Settings object before Accounts is constructed. Accounts is
            // handed no settings, so the work account has to reach it through what was stored
            // here.
            Settings settings;
            settings.set_sync_dir(first_folder);
            // add_account returns something that tests false on success, hence ASSERT_FALSE.
            ASSERT_FALSE(settings.add_account({"work", work_config, work_folder}));
        }
        accounts = std::make_unique<Accounts>();
        GError* error = nullptr;
        // The call returns a reference the fixture owns and gives back at the end of TearDown.
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_TRUE(bus) << error->message;
        // The true makes the wrapper take a reference of its own, so the service's hold on the
        // connection and the fixture's are released independently.
        service = std::make_unique<FileStatesService>(Glib::wrap(bus, true), *accounts);
        // With no member name given, both StatesReset and the signal carrying changed states come
        // to the same callback. It receives this as a bare pointer, so the subscription must end
        // before the fixture does.
        subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, FileStatesService::interface_name, nullptr, FileStatesService::object_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &FileStatesTwoAccounts::on_signal, this, nullptr);
    }

    void TearDown() override
    {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        // The service was built on a reference to *accounts, so it goes before the accounts are
        // shut down and destroyed.
        service.reset();
        bool ended = false;
        // The shutdown reports its end through a callback, so the loop has to turn until then;
        // Accounts must outlive that wait.
        accounts->shut_down([&ended] { ended = true; });
        run_main_loop_until([&ended] { return ended; }, 15000);
        client.kill_all();
        accounts.reset();
        g_object_unref(bus);
    }

    // Static because GLib calls it as a plain C function, with the fixture coming back as self. A
    // signal other than StatesReset is unpacked as a list of path and state pairs; a path
    // announced twice keeps its last state.
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GVariant* parameters, gpointer self)
    {
        auto* test = static_cast<FileStatesTwoAccounts*>(self);
        if (g_str_equal(name, "StatesReset")) {
            ++test->resets;
            return;
        }
        GVariantIter* iter = nullptr;
        // The format allocates an iterator, which is freed below. The &s strings in the loop point
        // into parameters and are copied by the assignment to the map.
        g_variant_get(parameters, "(a(ss))", &iter);
        const gchar* path = nullptr;
        const gchar* state = nullptr;
        while (g_variant_iter_next(iter, "(&s&s)", &path, &state))
            test->changed[path] = state;
        g_variant_iter_free(iter);
    }

    // A call to the service, answered while the main loop runs.
    GVariant* call(const char* interface, const char* method, GVariant* parameters)
    {
        // Stays null when the call fails or times out, since the error is dropped; both users of
        // the reply check for that. Otherwise the caller owns the reply and must unref it.
        GVariant* reply = nullptr;
        bool done = false;
        // The callback gets a single pointer and its lambda may capture nothing, as it has to
        // convert to a C function pointer, so both results travel in one struct.
        struct Waiting {
            GVariant** reply;
            bool* done;
        } waiting{&reply, &done};
        // The call is addressed to the connection's own unique name, as the service sits on the
        // same connection. A blocking call from this thread would hold up the main loop the answer
        // depends on.
        g_dbus_connection_call(
            bus, g_dbus_connection_get_unique_name(bus), FileStatesService::object_path, interface, method, parameters,
            nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* waiting = static_cast<Waiting*>(data);
                *waiting->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                *waiting->done = true;
            },
            &waiting);
        run_main_loop_until([&done] { return done; }, 10000);
        return reply;
    }

    // Takes over the reply and releases it. A missing reply becomes the pair of an empty path and
    // "no answer", so a failed call cannot pass for an empty answer.
    Answer answer_of(GVariant* reply)
    {
        Answer answer;
        if (!reply)
            return {{"", "no answer"}};
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(ss))", &iter);
        const gchar* path = nullptr;
        const gchar* state = nullptr;
        while (g_variant_iter_next(iter, "(&s&s)", &path, &state))
            answer[path] = state;
        g_variant_iter_free(iter);
        // The path and state pointers borrow from the reply, so it is released after the map has
        // its copies.
        g_variant_unref(reply);
        return answer;
    }

    // Asks for the keys of expected and ignores its values, so one map can serve as both the
    // question and the answer to compare with.
    Answer get_states(const Answer& expected)
    {
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("as"));
        for (const auto& [path, state] : expected)
            g_variant_builder_add(&paths, "s", path.c_str());
        // g_variant_new consumes the builder given for "as", which is why it is not cleared here.
        return answer_of(call(FileStatesService::interface_name, "GetStates", g_variant_new("(as)", &paths)));
    }

    Answer get_folder_states(const std::string& folder)
    {
        return answer_of(call(FileStatesService::interface_name, "GetFolderStates", g_variant_new("(s)", folder.c_str())));
    }

    // Reads the property through the standard Properties interface, whose Get wraps the value in a
    // variant. A vector keeps the order the service gives, so the comparisons check the order too.
    std::vector<std::pair<std::string, std::string>> sync_folders()
    {
        std::vector<std::pair<std::string, std::string>> folders;
        GVariant* reply = call("org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", FileStatesService::interface_name, "SyncFolders"));
        if (!reply)
            return {{"no", "answer"}};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // An iterator on the stack needs no freeing, unlike the ones g_variant_get allocates in
        // the other helpers.
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const gchar* account = nullptr;
        const gchar* folder = nullptr;
        while (g_variant_iter_next(&iter, "(&s&s)", &account, &folder))
            folders.emplace_back(account, folder);
        g_variant_unref(value);
        g_variant_unref(reply);
        return folders;
    }

    // Each account's own client output, read as its supervisor reads it.
    void feed(const std::string& account, const std::string& output)
    {
        // An ASSERT here leaves feed() alone and the calling test runs on, so the message names
        // the account.
        TreeStates* states = service->states_of(account);
        ASSERT_TRUE(states) << account;
        // One reader per account lasts the whole test: the first feed builds it with the account's
        // folder, later ones get the same reader back.
        auto reader = readers.try_emplace(account, states->sync_dir()).first;
        states->take_piece(reader->second.read(output), {});
    }

    std::string first(const std::string& relative) const { return first_folder + "/" + relative; }
    std::string work(const std::string& relative) const { return work_folder + "/" + relative; }

    TempHome home;
    StandinClient client;
    std::string first_folder, work_folder, work_config;
    std::unique_ptr<Accounts> accounts;
    GDBusConnection* bus = nullptr;
    std::unique_ptr<FileStatesService> service;
    guint subscription = 0;
    std::map<std::string, LiveOutputReader> readers;
    Answer changed;
    int resets = 0;
};

TEST_F(FileStatesTwoAccounts, EachPathIsAnsweredByTheAccountWhoseFolderHoldsIt)
{
    // The first account uploads in the 2.5 series' wording; the work
    // account's pass completes in the 2.4 series'.
    feed("", "Uploading: Docs/a.txt ... 10%  |  ETA    00:00:09\n");
    // plan.txt is named in no line, yet it is expected as synced below: the completed pass settles
    // entries it did not mention.
    feed("work", "Uploading new file ./Reports/r.txt ... done.\nSync with OneDrive is complete\n");
    // A file in transfer is "syncing-up", while the folders above it, up to the sync folder, are
    // "syncing". Dots are resolved before an account is chosen: the work folder followed by
    // /../OneDrive/Docs/a.txt belongs to the first account. A relative path belongs to none.
    const Answer expected = {
        {first("Docs/a.txt"), "syncing-up"},
        {first("Docs"), "syncing"},
        {first_folder, "syncing"},
        {work("Reports/r.txt"), "synced"},
        {work("Reports"), "synced"},
        {work("plan.txt"), "synced"},
        {work_folder, "synced"},
        // The work folder's name begins with the first one's.
        {first_folder + " - work2/plan.txt", "unknown"},
        {first_folder + "2", "unknown"},
        {work_folder + "/../OneDrive/Docs/a.txt", "syncing-up"},
        {first_folder + "/../OneDrive - work/plan.txt", "synced"},
        {home / "elsewhere.txt", "unknown"},
        {"relative/plan.txt", "unknown"},
    };
    // The maps are equal only if each path comes back spelled as it was asked, dots included.
    EXPECT_EQ(get_states(expected), expected);
    // Direct children only: Reports is listed, Reports/r.txt is not.
    EXPECT_EQ(get_folder_states(work_folder), (Answer{{work("Reports"), "synced"}, {work("plan.txt"), "synced"}}));
    // The home directory contains both sync folders but lies in neither, so the answer is empty
    // rather than an error.
    EXPECT_EQ(get_folder_states(home.path()), Answer{});
    EXPECT_EQ(sync_folders(), (std::vector<std::pair<std::string, std::string>>{{"", first_folder},
                                                                                {"work", work_folder}}));
}

TEST_F(FileStatesTwoAccounts, EachAccountsChangesAreAnnouncedUnderItsOwnFolder)
{
    feed("work", "Uploading: Reports/r.txt ... 10%  |  ETA    00:00:09\n");
    ASSERT_TRUE(run_main_loop_until([this] { return changed.count(work("Reports/r.txt")); }));
    EXPECT_EQ(changed[work("Reports/r.txt")], "syncing-up");
    EXPECT_EQ(changed[work("Reports")], "syncing");
    // rfind with position 0 is a prefix test. The first account's paths fail it, because
    // "OneDrive/" differs from "OneDrive - work" right after the common part.
    for (const auto& [path, state] : changed)
        EXPECT_EQ(path.rfind(work_folder, 0), 0u) << path << " announced for the work account's output";

    // Drops the work account's entries, so that one found below can only come from the second
    // feed.
    changed.clear();
    // The same relative path as before, now from the other account, whose folder has no Reports on
    // disk.
    feed("", "Uploading: Reports/r.txt ... 10%  |  ETA    00:00:09\n");
    ASSERT_TRUE(run_main_loop_until([this] { return changed.count(first("Reports/r.txt")); }));
    EXPECT_FALSE(changed.count(work("Reports/r.txt"))) << "the first account's output moved the work account's entry";
}

TEST_F(FileStatesTwoAccounts, AnAccountAddedOrRemovedWhileRunningIsFollowed)
{
    const std::string school_folder = home / "OneDrive - school";
    make_directories(school_folder + "/Notes");
    ASSERT_FALSE(accounts->add({"school", home / ".config/onedrive-school", school_folder}));
    ASSERT_TRUE(run_main_loop_until([this] { return resets > 0; })) << "no StatesReset for the account added";
    feed("school", "Uploading: Notes/n.txt ... 10%  |  ETA    00:00:09\n");
    // The empty state in the question is a placeholder; the key is what gets asked.
    EXPECT_EQ(get_states({{school_folder + "/Notes", ""}}), (Answer{{school_folder + "/Notes", "syncing"}}));
    EXPECT_EQ(sync_folders().size(), 3u);

    // Gives the work account a live state, so that "unknown" after the removal shows the state
    // went with the account.
    feed("work", "Uploading: Reports/r.txt ... 10%  |  ETA    00:00:09\n");
    // Adding the school account has already counted a reset; from zero, the wait below needs a new
    // one.
    resets = 0;
    // Dropping takes effect while the loop runs, so the test waits until the account can no longer
    // be found.
    accounts->drop("work");
    ASSERT_TRUE(run_main_loop_until([this] { return accounts->find("work") == nullptr; }, 15000));
    EXPECT_TRUE(run_main_loop_until([this] { return resets > 0; })) << "no StatesReset for the account removed";
    EXPECT_EQ(service->states_of("work"), nullptr);
    // The first account is still there, but no output was fed to it in this test, so its file is
    // unknown as well. The school state has to survive the removal of its neighbour.
    const Answer gone = {{work("Reports/r.txt"), "unknown"}, {work_folder, "unknown"},
                         {first("Docs/a.txt"), "unknown"}, {school_folder + "/Notes", "syncing"}};
    EXPECT_EQ(get_states(gone), gone);
    EXPECT_EQ(get_folder_states(work_folder), Answer{});
    EXPECT_EQ(sync_folders(), (std::vector<std::pair<std::string, std::string>>{{"", first_folder},
                                                                                {"school", school_folder}}));
}

}  // namespace
