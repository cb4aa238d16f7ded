/* Nimbrel in Nautilus: sync-state emblems on the entries of every account's
 * sync folder and that account's actions in their context menu.
 *
 * Nemo and Caja share one Python module (nimbrel_states.py); Nautilus gets
 * this C module instead, because Nautilus asks an info provider about every
 * file it lists, on its main thread, and a Python extension costs it the
 * interpreter's start plus tens of microseconds a file: a folder of
 * thousands of files opened a third slower. The behaviour is the Python
 * module's, line for line where it can be: the same questions on the bus
 * (docs/file-manager-interface.md), the same menu, the same silence without
 * Nimbrel. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gio/gio.h>
#include <gmodule.h>
#include <glib/gi18n-lib.h>
#include <nautilus-extension.h>

#define BUS_NAME "org.nimbrel"
#define STATES_PATH "/org/nimbrel/FileStates"
#define STATES_INTERFACE "org.nimbrel.FileStates"
#define ACTIONS_PATH "/org/nimbrel"
#define ACTIONS_INTERFACE "org.gtk.Actions"

/* A folder's entries arrive one by one as Nautilus lists them, and go to
 * Nimbrel as one question shortly after. */
#define BATCH_DELAY_MS 30
#define CALL_TIMEOUT_MS 20000
/* How long Nautilus's thread may wait, once, to learn whether Nimbrel is
 * there when it lists a folder before the name's watch has spoken. */
#define LOOK_TIMEOUT_MS 150
/* Folders whose states were asked for, and folders resolved, kept before
 * starting again. */
#define FOLDERS_KEPT 256
#define REAL_FOLDERS_KEPT 1024

#define NIMBREL_TYPE_NAUTILUS (nimbrel_nautilus_get_type ())
G_DECLARE_FINAL_TYPE (NimbrelNautilus, nimbrel_nautilus, NIMBREL, NAUTILUS, GObject)

struct _NimbrelNautilus
{
    GObject parent_instance;

    GDBusConnection *bus;
    guint watch;
    guint subscriptions[3];
    GCancellable *cancellable;
    /* Whether Nimbrel is on the bus, and whether that was looked at (by the
     * name's watch, or at the first question, before the watch has spoken). */
    gboolean present;
    gboolean looked;
    /* Every account's sync folder, resolved (Account; none while not
     * known), and whether Nimbrel said that any state may have changed
     * since they were read. */
    GPtrArray *accounts;
    gboolean reset;
    /* Entries Nautilus shows under a sync folder (or while the folders were
     * not known), by path (Shown): the file infos to draw again when a state
     * changes. Held weakly: Nautilus lets go of a folder's files when no
     * window shows it, and so does this. */
    GHashTable *shown;
    /* Nimbrel's answer by path: an interned state, or NULL while asked. */
    GHashTable *states;
    /* Folders whose entries were asked for in one call, answered or not,
     * and the entries waiting for the answer, by folder. */
    GHashTable *folders;
    GHashTable *waiting;
    GPtrArray *answering;
    GHashTable *real_folders;
    GHashTable *wanted;
    guint batch_source;
    /* Each action's enabled state, as Nimbrel's window has it. */
    GHashTable *enabled;
};

static void nimbrel_nautilus_info_provider_init (NautilusInfoProviderInterface *iface);
static void nimbrel_nautilus_menu_provider_init (NautilusMenuProviderInterface *iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED (NimbrelNautilus, nimbrel_nautilus, G_TYPE_OBJECT, G_TYPE_FLAG_FINAL,
                                G_IMPLEMENT_INTERFACE_DYNAMIC (NAUTILUS_TYPE_INFO_PROVIDER,
                                                               nimbrel_nautilus_info_provider_init)
                                G_IMPLEMENT_INTERFACE_DYNAMIC (NAUTILUS_TYPE_MENU_PROVIDER,
                                                               nimbrel_nautilus_menu_provider_init))

/* The emblem icon's name for a state, or NULL (unknown: no emblem). */
static const char *
emblem_for (const char *state)
{
    static const struct { const char *state, *emblem; } emblems[] = {
        { "synced", "emblem-nimbrel-synced" },
        { "syncing", "emblem-nimbrel-syncing" },
        { "syncing-up", "emblem-nimbrel-syncing" },
        { "syncing-down", "emblem-nimbrel-syncing" },
        { "pending", "emblem-nimbrel-pending" },
        { "skipped", "emblem-nimbrel-skipped" },
        { "error", "emblem-nimbrel-error" },
    };
    if (state == NULL)
        return NULL;
    for (gsize i = 0; i < G_N_ELEMENTS (emblems); i++)
        if (strcmp (state, emblems[i].state) == 0)
            return emblems[i].emblem;
    return NULL;
}

/* realpath(3), or a copy of `path` when it cannot be resolved (gone, or
 * not there yet): what is compared is then what was written. */
static char *
resolved (const char *path)
{
    char *real = realpath (path, NULL);
    if (real == NULL)
        return g_strdup (path);
    char *copy = g_strdup (real);
    free (real);
    return copy;
}

/* `path` with its folder resolved, the entry itself only when it is a link:
 * a folder's entries arrive together, and its one resolution serves them
 * all. */
static char *
real_path (NimbrelNautilus *self, const char *path)
{
    g_autofree char *folder = g_path_get_dirname (path);
    g_autofree char *name = g_path_get_basename (path);
    const char *real_folder = g_hash_table_lookup (self->real_folders, folder);
    if (real_folder == NULL)
    {
        if (g_hash_table_size (self->real_folders) >= REAL_FOLDERS_KEPT)
            g_hash_table_remove_all (self->real_folders);
        real_folder = resolved (folder);
        g_hash_table_insert (self->real_folders, g_steal_pointer (&folder), (char *) real_folder);
    }
    char *entry = g_build_filename (real_folder, name, NULL);
    struct stat status;
    if (lstat (entry, &status) == 0 && S_ISLNK (status.st_mode))
    {
        char *target = resolved (entry);
        g_free (entry);
        return target;
    }
    return entry;
}

/* An account as Nimbrel names it ("" the first account, a further one's
 * name the suffix of its actions) and its sync folder, resolved. */
typedef struct
{
    char *name;
    char *real_folder;
} Account;

static void
account_free (gpointer data)
{
    Account *account = data;
    g_free (account->name);
    g_free (account->real_folder);
    g_free (account);
}

/* Whether the resolved path `real` is `folder` or under it: a name that
 * only starts like the folder's is not. */
static gboolean
holds (const char *folder, const char *real)
{
    gsize length = strlen (folder);
    while (length > 1 && folder[length - 1] == '/')
        length--;
    if (strncmp (real, folder, length) != 0)
        return FALSE;
    return real[length] == '\0' || real[length] == '/' || (length == 1 && real[0] == '/');
}

/* The account whose sync folder is `path` or holds it, its links resolved;
 * NULL for a path under none. No two accounts' folders nest, so at most one
 * does. */
static const Account *
account_of (NimbrelNautilus *self, const char *path)
{
    if (self->accounts->len == 0 || path == NULL || path[0] == '\0')
        return NULL;
    g_autofree char *real = real_path (self, path);
    for (guint i = 0; i < self->accounts->len; i++)
    {
        const Account *account = g_ptr_array_index (self->accounts, i);
        if (holds (account->real_folder, real))
            return account;
    }
    return NULL;
}

/* Whether `path` is a sync folder or under one; Nimbrel refuses the rest
 * anyway. */
static gboolean
inside (NimbrelNautilus *self, const char *path)
{
    return account_of (self, path) != NULL;
}

static gboolean
is_sync_folder (NimbrelNautilus *self, const char *path)
{
    g_autofree char *real = resolved (path);
    for (guint i = 0; i < self->accounts->len; i++)
        if (strcmp (real, ((const Account *) g_ptr_array_index (self->accounts, i))->real_folder) == 0)
            return TRUE;
    return FALSE;
}

static void
add_account (GPtrArray *accounts, const char *name, const char *folder)
{
    /* An account without a folder yet has nothing to show. */
    if (folder[0] == '\0')
        return;
    Account *account = g_new0 (Account, 1);
    account->name = g_strdup (name);
    account->real_folder = resolved (folder);
    g_ptr_array_add (accounts, account);
}

static gboolean
same_accounts (GPtrArray *one, GPtrArray *other)
{
    if (one->len != other->len)
        return FALSE;
    for (guint i = 0; i < one->len; i++)
    {
        const Account *a = g_ptr_array_index (one, i), *b = g_ptr_array_index (other, i);
        if (strcmp (a->name, b->name) != 0 || strcmp (a->real_folder, b->real_folder) != 0)
            return FALSE;
    }
    return TRUE;
}

/* Takes every account's folder from the states object's properties (a{sv};
 * NULL: none). A Nimbrel of one account tells only SyncFolder, which is the
 * first account's. Whether the accounts or their folders changed. */
static gboolean
take_sync_folders (NimbrelNautilus *self, GVariant *properties)
{
    GPtrArray *accounts = g_ptr_array_new_with_free_func (account_free);
    g_autoptr (GVariant) folders =
        properties != NULL ? g_variant_lookup_value (properties, "SyncFolders", G_VARIANT_TYPE ("a(ss)")) : NULL;
    const char *name, *folder;
    if (folders != NULL)
    {
        GVariantIter iter;
        g_variant_iter_init (&iter, folders);
        while (g_variant_iter_next (&iter, "(&s&s)", &name, &folder))
            add_account (accounts, name, folder);
    }
    else if (properties != NULL && g_variant_lookup (properties, "SyncFolder", "&s", &folder))
        add_account (accounts, "", folder);
    gboolean changed = !same_accounts (self->accounts, accounts);
    g_ptr_array_unref (self->accounts);
    self->accounts = accounts;
    g_hash_table_remove_all (self->real_folders);
    return changed;
}

static void file_gone (gpointer data, GObject *where_it_was);

/* An entry of `shown`; its path is the table's key. */
typedef struct
{
    NimbrelNautilus *self;
    NautilusFileInfo *info;
    char *path;
} Shown;

static void
shown_free (gpointer data)
{
    Shown *shown = data;
    if (shown->info != NULL)
        g_object_weak_unref (G_OBJECT (shown->info), file_gone, shown);
    g_free (shown->path);
    g_free (shown);
}

/* Nautilus freed the file: its state goes too, and its folder is asked for
 * again, in one call, when it is listed again. */
static void
file_gone (gpointer data, GObject *where_it_was)
{
    Shown *shown = data;
    NimbrelNautilus *self = shown->self;
    shown->info = NULL;
    g_autofree char *folder = g_path_get_dirname (shown->path);
    g_hash_table_remove (self->folders, folder);
    g_hash_table_remove (self->states, shown->path);
    g_hash_table_remove (self->wanted, shown->path);
    g_hash_table_remove (self->shown, shown->path);
}

static void
show (NimbrelNautilus *self, const char *path, NautilusFileInfo *info)
{
    Shown *known = g_hash_table_lookup (self->shown, path);
    if (known != NULL && known->info == info)
        return;
    Shown *shown = g_new0 (Shown, 1);
    shown->self = self;
    shown->info = info;
    shown->path = g_strdup (path);
    g_object_weak_ref (G_OBJECT (info), file_gone, shown);
    /* Replaced, not inserted: the key is the new entry's own path. */
    g_hash_table_replace (self->shown, shown->path, shown);
}

static void
redraw (NimbrelNautilus *self, GPtrArray *paths)
{
    for (guint i = 0; i < paths->len; i++)
    {
        Shown *shown = g_hash_table_lookup (self->shown, g_ptr_array_index (paths, i));
        if (shown != NULL)
            nautilus_file_info_invalidate_extension_info (shown->info);
    }
}

/* ---- the states asked for */

static void
take_answer (NimbrelNautilus *self, GVariant *answer)
{
    g_autoptr (GPtrArray) changed = g_ptr_array_new_with_free_func (g_free);
    g_autoptr (GVariantIter) entries = NULL;
    const char *path, *state;
    g_variant_get (answer, "(a(ss))", &entries);
    while (g_variant_iter_next (entries, "(&s&s)", &path, &state))
    {
        if (!g_hash_table_contains (self->shown, path))
            continue;
        gpointer before = NULL;
        gboolean known = g_hash_table_lookup_extended (self->states, path, NULL, &before);
        const char *now = g_intern_string (state);
        if (!known || before != now)
            g_hash_table_insert (self->states, g_strdup (path), (gpointer) now);
        /* A first answer of "unknown" draws nothing new. */
        if (before != now && (emblem_for (now) || emblem_for (before)))
            g_ptr_array_add (changed, g_strdup (path));
    }
    if (changed->len > 0)
        redraw (self, changed);
}

static void
batch_answered (GObject *source, GAsyncResult *result, gpointer data)
{
    g_autoptr (GError) error = NULL;
    g_autoptr (GVariant) answer = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
    /* Nimbrel went away meanwhile (its vanishing clears the rest), or the
     * extension itself did. */
    if (answer == NULL)
        return;
    take_answer (NIMBREL_NAUTILUS (data), answer);
}

static int
by_path (gconstpointer one, gconstpointer other)
{
    return strcmp (*(char *const *) one, *(char *const *) other);
}

static gboolean
send_batch (gpointer data)
{
    NimbrelNautilus *self = data;
    if (self->batch_source != 0)
    {
        g_source_remove (self->batch_source);
        self->batch_source = 0;
    }
    g_autoptr (GPtrArray) paths = g_ptr_array_new ();
    GHashTableIter iter;
    gpointer path;
    g_hash_table_iter_init (&iter, self->wanted);
    while (g_hash_table_iter_next (&iter, &path, NULL))
        if (inside (self, path))
            g_ptr_array_add (paths, path);
    if (paths->len == 0 || !self->present)
    {
        g_hash_table_remove_all (self->wanted);
        return G_SOURCE_REMOVE;
    }
    g_ptr_array_sort (paths, by_path);
    GVariantBuilder asked;
    g_variant_builder_init (&asked, G_VARIANT_TYPE ("as"));
    for (guint i = 0; i < paths->len; i++)
    {
        const char *one = g_ptr_array_index (paths, i);
        g_variant_builder_add (&asked, "s", one);
        if (!g_hash_table_contains (self->states, one))
            g_hash_table_insert (self->states, g_strdup (one), NULL);
    }
    g_dbus_connection_call (self->bus, BUS_NAME, STATES_PATH, STATES_INTERFACE, "GetStates",
                            g_variant_new ("(as)", &asked), G_VARIANT_TYPE ("(a(ss))"), G_DBUS_CALL_FLAGS_NONE,
                            CALL_TIMEOUT_MS, self->cancellable, batch_answered, self);
    g_hash_table_remove_all (self->wanted);
    return G_SOURCE_REMOVE;
}

static void
ask_soon (NimbrelNautilus *self, const char *path)
{
    g_hash_table_add (self->wanted, g_strdup (path));
    if (self->batch_source == 0)
        self->batch_source = g_timeout_add (BATCH_DELAY_MS, send_batch, self);
}

/* An entry Nautilus asked about while its folder's states are being asked
 * for: answered when they come (the handle Nautilus holds is its address). */
typedef struct
{
    NautilusFileInfo *info;
    GClosure *done;
    char *path;
} Waiting;

static void
waiting_free (gpointer data)
{
    Waiting *waiting = data;
    if (waiting == NULL)
        return;
    g_object_unref (waiting->info);
    g_closure_unref (waiting->done);
    g_free (waiting->path);
    g_free (waiting);
}

static const char *state_of (NimbrelNautilus *self, const char *path, NautilusFileInfo *info);

/* Answers the entries that waited for `folder`, from what is known now. */
static void
answer_waiting (NimbrelNautilus *self, const char *folder)
{
    gpointer key = NULL, entries = NULL;
    if (!g_hash_table_steal_extended (self->waiting, folder, &key, &entries))
        return;
    g_free (key);
    g_autoptr (GPtrArray) owned = entries;
    /* Nautilus may cancel another of them from within a completion. */
    self->answering = owned;
    for (guint i = 0; i < owned->len; i++)
    {
        Waiting *waiting = g_ptr_array_index (owned, i);
        if (waiting == NULL)
            continue;
        const char *emblem = emblem_for (state_of (self, waiting->path, waiting->info));
        if (emblem != NULL)
            nautilus_file_info_add_emblem (waiting->info, emblem);
        nautilus_info_provider_update_complete_invoke (waiting->done, NAUTILUS_INFO_PROVIDER (self),
                                                       (NautilusOperationHandle *) waiting,
                                                       NAUTILUS_OPERATION_COMPLETE);
    }
    self->answering = NULL;
}

typedef struct
{
    NimbrelNautilus *self;
    char *folder;
} FolderQuestion;

static void
folder_answered (GObject *source, GAsyncResult *result, gpointer data)
{
    FolderQuestion *question = data;
    g_autoptr (GError) error = NULL;
    g_autoptr (GVariant) answer = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
    if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
        NimbrelNautilus *self = question->self;
        /* Gone, or a Nimbrel without the method: the entries are asked for
         * one by one (state_of, as they are answered below). */
        if (answer != NULL)
        {
            g_autoptr (GVariantIter) entries = NULL;
            const char *path, *state;
            g_variant_get (answer, "(a(ss))", &entries);
            while (g_variant_iter_next (entries, "(&s&s)", &path, &state))
                if (!g_hash_table_contains (self->states, path))
                    g_hash_table_insert (self->states, g_strdup (path), (gpointer) g_intern_string (state));
        }
        answer_waiting (self, question->folder);
    }
    g_free (question->folder);
    g_free (question);
}

/* Asks once for the states of all of `folder`'s entries, so that each is
 * answered once, with its emblem, rather than answered without one and drawn
 * again when its own state comes. The question is Nautilus's wait, not its
 * thread's: the entry is answered "in progress", and Nautilus goes on
 * listing and drawing meanwhile. Whether the entry asked about is to wait
 * for the answer. */
static gboolean
ask_folder (NimbrelNautilus *self, const char *folder)
{
    if (g_hash_table_contains (self->waiting, folder))
        return TRUE;
    if (g_hash_table_contains (self->folders, folder) || !inside (self, folder))
        return FALSE;
    if (g_hash_table_size (self->folders) >= FOLDERS_KEPT)
        g_hash_table_remove_all (self->folders);
    g_hash_table_add (self->folders, g_strdup (folder));
    g_hash_table_insert (self->waiting, g_strdup (folder), g_ptr_array_new_with_free_func (waiting_free));
    FolderQuestion *question = g_new0 (FolderQuestion, 1);
    question->self = self;
    question->folder = g_strdup (folder);
    g_dbus_connection_call (self->bus, BUS_NAME, STATES_PATH, STATES_INTERFACE, "GetFolderStates",
                            g_variant_new ("(s)", folder), G_VARIANT_TYPE ("(a(ss))"),
                            G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, self->cancellable, folder_answered,
                            question);
    return TRUE;
}

/* Learns Nimbrel's presence and sync folders at once, for a Nautilus that
 * lists a folder before the name's watch has spoken (at its start): asked
 * of the bus itself first, so nothing waits for a Nimbrel that is not
 * there. */
static void
look_now (NimbrelNautilus *self)
{
    self->looked = TRUE;
    if (self->bus == NULL)
        return;
    g_autoptr (GVariant) owned = g_dbus_connection_call_sync (
        self->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new ("(s)", BUS_NAME), G_VARIANT_TYPE ("(b)"), G_DBUS_CALL_FLAGS_NONE, LOOK_TIMEOUT_MS, NULL, NULL);
    gboolean has_owner = FALSE;
    if (owned == NULL)
        return;
    g_variant_get (owned, "(b)", &has_owner);
    if (!has_owner)
        return;
    g_autoptr (GVariant) value = g_dbus_connection_call_sync (
        self->bus, BUS_NAME, STATES_PATH, "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new ("(s)", STATES_INTERFACE), G_VARIANT_TYPE ("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        LOOK_TIMEOUT_MS, NULL, NULL);
    if (value == NULL)
        return;
    g_autoptr (GVariant) properties = g_variant_get_child_value (value, 0);
    /* The watch's word follows (and subscribes to the changes). */
    self->present = TRUE;
    take_sync_folders (self, properties);
}

/* The known state of `path` (shown as `info`), or NULL while it is being
 * asked for (the answer draws it again). */
static const char *
state_of (NimbrelNautilus *self, const char *path, NautilusFileInfo *info)
{
    gpointer state = NULL;
    /* A state of its own means Nimbrel found the entry inside (it answers
     * "unknown" to the rest): most entries of a folder, answered without
     * resolving them again. */
    if (self->present && g_hash_table_lookup_extended (self->states, path, NULL, &state) && emblem_for (state))
    {
        show (self, path, info);
        return state;
    }
    if (self->accounts->len > 0 && !inside (self, path))
    {
        g_hash_table_remove (self->shown, path);
        return NULL;
    }
    show (self, path, info);
    if (!self->present || self->accounts->len == 0)
        return NULL;
    if (g_hash_table_lookup_extended (self->states, path, NULL, &state))
        return state;
    ask_soon (self, path);
    return NULL;
}

/* Whether Nautilus is to wait for the states of `path`'s folder before
 * `path` is answered: the first entry of a folder asked about, and any
 * other asked about before the answer. */
static gboolean
waits_for_folder (NimbrelNautilus *self, const char *path)
{
    if (!self->looked)
        look_now (self);
    if (!self->present || self->accounts->len == 0 || g_hash_table_contains (self->states, path) ||
        !inside (self, path))
        return FALSE;
    g_autofree char *folder = g_path_get_dirname (path);
    return ask_folder (self, folder);
}

/* Asks once more for every path shown under a sync folder; those whose
 * state changed are drawn again. What lies outside is no longer kept, and
 * loses its emblem (its account was removed). */
static void
ask_again (NimbrelNautilus *self)
{
    g_autoptr (GPtrArray) outside = g_ptr_array_new_with_free_func (shown_free);
    g_autoptr (GPtrArray) gone = g_ptr_array_new ();
    GHashTableIter iter;
    gpointer path, shown;
    g_hash_table_iter_init (&iter, self->shown);
    while (g_hash_table_iter_next (&iter, &path, &shown))
        if (!inside (self, path))
        {
            g_hash_table_iter_steal (&iter);
            g_ptr_array_add (outside, shown);
            if (emblem_for (g_hash_table_lookup (self->states, path)))
                g_ptr_array_add (gone, shown);
        }
    g_hash_table_iter_init (&iter, self->states);
    while (g_hash_table_iter_next (&iter, &path, NULL))
        if (!g_hash_table_contains (self->shown, path))
            g_hash_table_iter_remove (&iter);
    /* No longer shown: Nautilus asks again, and is answered no emblem. */
    for (guint i = 0; i < gone->len; i++)
    {
        Shown *drawn = g_ptr_array_index (gone, i);
        if (drawn->info != NULL)
            nautilus_file_info_invalidate_extension_info (drawn->info);
    }
    g_hash_table_remove_all (self->folders);
    g_hash_table_iter_init (&iter, self->shown);
    while (g_hash_table_iter_next (&iter, &path, NULL))
        g_hash_table_add (self->wanted, g_strdup (path));
    if (g_hash_table_size (self->wanted) > 0)
        send_batch (self);
}

/* ---- Nimbrel on the bus */

static void
sync_folders_read (GObject *source, GAsyncResult *result, gpointer data)
{
    g_autoptr (GVariant) value = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, NULL);
    if (value == NULL)
        return;
    NimbrelNautilus *self = NIMBREL_NAUTILUS (data);
    g_autoptr (GVariant) properties = g_variant_get_child_value (value, 0);
    gboolean changed = take_sync_folders (self, properties);
    gboolean reset = self->reset;
    self->reset = FALSE;
    /* After a reset every entry shown is asked for again, and so are the
     * entries shown before the folders were known (or under a folder gone,
     * which lose their emblems); what was asked for under the folders a
     * first look found is fresh, and asking for a whole folder's entries
     * again would only cost Nautilus. */
    if (reset || changed)
        ask_again (self);
}

static void
read_sync_folders (NimbrelNautilus *self)
{
    g_dbus_connection_call (self->bus, BUS_NAME, STATES_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                            g_variant_new ("(s)", STATES_INTERFACE), G_VARIANT_TYPE ("(a{sv})"),
                            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, self->cancellable, sync_folders_read, self);
}

/* Takes each action's enabled state of a{s(bgav)}. */
static void
take_descriptions (NimbrelNautilus *self, GVariant *described)
{
    GVariantIter iter;
    const char *name;
    gboolean enabled;
    g_variant_iter_init (&iter, described);
    while (g_variant_iter_next (&iter, "{&s(b&g@av)}", &name, &enabled, NULL, NULL))
        g_hash_table_insert (self->enabled, g_strdup (name), GINT_TO_POINTER (enabled));
}

static void
actions_read (GObject *source, GAsyncResult *result, gpointer data)
{
    g_autoptr (GVariant) answer = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, NULL);
    if (answer == NULL)
        return;
    NimbrelNautilus *self = NIMBREL_NAUTILUS (data);
    g_autoptr (GVariant) described = g_variant_get_child_value (answer, 0);
    g_hash_table_remove_all (self->enabled);
    take_descriptions (self, described);
}

static void
on_actions_changed (GDBusConnection *bus, const char *sender, const char *path, const char *interface,
                    const char *signal, GVariant *parameters, gpointer data)
{
    NimbrelNautilus *self = data;
    if (!g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(asa{sb}a{sv}a{s(bgav)})")))
        return;
    g_autoptr (GVariant) removed = g_variant_get_child_value (parameters, 0);
    g_autoptr (GVariant) enabled = g_variant_get_child_value (parameters, 1);
    g_autoptr (GVariant) added = g_variant_get_child_value (parameters, 3);
    GVariantIter iter;
    const char *name;
    gboolean on;
    g_variant_iter_init (&iter, removed);
    while (g_variant_iter_next (&iter, "&s", &name))
        g_hash_table_remove (self->enabled, name);
    g_variant_iter_init (&iter, enabled);
    while (g_variant_iter_next (&iter, "{&sb}", &name, &on))
        g_hash_table_insert (self->enabled, g_strdup (name), GINT_TO_POINTER (on));
    take_descriptions (self, added);
}

static void
on_states_changed (GDBusConnection *bus, const char *sender, const char *object_path, const char *interface,
                   const char *signal, GVariant *parameters, gpointer data)
{
    NimbrelNautilus *self = data;
    if (!g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(a(ss))")))
        return;
    g_autoptr (GPtrArray) changed = g_ptr_array_new_with_free_func (g_free);
    g_autoptr (GVariantIter) entries = NULL;
    const char *path, *state;
    g_variant_get (parameters, "(a(ss))", &entries);
    while (g_variant_iter_next (entries, "(&s&s)", &path, &state))
    {
        const char *now = g_intern_string (state);
        gpointer before = NULL;
        gboolean known = g_hash_table_lookup_extended (self->states, path, NULL, &before);
        gboolean shown = g_hash_table_contains (self->shown, path);
        /* Only what Nautilus shows is kept. */
        if ((known && before != now) || (!known && shown))
        {
            g_hash_table_insert (self->states, g_strdup (path), (gpointer) now);
            if (shown)
                g_ptr_array_add (changed, g_strdup (path));
        }
    }
    if (changed->len > 0)
        redraw (self, changed);
}

static void
on_states_reset (GDBusConnection *bus, const char *sender, const char *path, const char *interface,
                 const char *signal, GVariant *parameters, gpointer data)
{
    NimbrelNautilus *self = data;
    self->reset = TRUE;
    read_sync_folders (self);
}

static void
appeared (GDBusConnection *bus, const char *name, const char *owner, gpointer data)
{
    NimbrelNautilus *self = data;
    self->looked = TRUE;
    self->present = TRUE;
    self->subscriptions[0] = g_dbus_connection_signal_subscribe (
        bus, owner, STATES_INTERFACE, "StatesChanged", STATES_PATH, NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_states_changed,
        self, NULL);
    self->subscriptions[1] = g_dbus_connection_signal_subscribe (
        bus, owner, STATES_INTERFACE, "StatesReset", STATES_PATH, NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_states_reset,
        self, NULL);
    self->subscriptions[2] = g_dbus_connection_signal_subscribe (
        bus, owner, ACTIONS_INTERFACE, "Changed", ACTIONS_PATH, NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_actions_changed,
        self, NULL);
    read_sync_folders (self);
    g_dbus_connection_call (bus, BUS_NAME, ACTIONS_PATH, ACTIONS_INTERFACE, "DescribeAll", NULL,
                            G_VARIANT_TYPE ("(a{s(bgav)})"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                            self->cancellable, actions_read, self);
}

static void
unsubscribe (NimbrelNautilus *self)
{
    for (gsize i = 0; i < G_N_ELEMENTS (self->subscriptions); i++)
    {
        if (self->subscriptions[i] != 0)
            g_dbus_connection_signal_unsubscribe (self->bus, self->subscriptions[i]);
        self->subscriptions[i] = 0;
    }
}

static void
vanished (GDBusConnection *bus, const char *name, gpointer data)
{
    NimbrelNautilus *self = data;
    self->looked = TRUE;
    gboolean was_present = self->present;
    self->present = FALSE;
    unsubscribe (self);
    g_hash_table_remove_all (self->enabled);
    g_autoptr (GPtrArray) drawn = g_ptr_array_new_with_free_func (g_free);
    GHashTableIter iter;
    gpointer path, state;
    g_hash_table_iter_init (&iter, self->states);
    while (g_hash_table_iter_next (&iter, &path, &state))
        if (emblem_for (state) && g_hash_table_contains (self->shown, path))
            g_ptr_array_add (drawn, g_strdup (path));
    g_hash_table_remove_all (self->states);
    g_hash_table_remove_all (self->folders);
    take_sync_folders (self, NULL);
    /* The emblems go with Nimbrel. */
    if (was_present && drawn->len > 0)
        redraw (self, drawn);
}

/* ---- what Nautilus asks */

static char *
path_of (NautilusFileInfo *info)
{
    g_autoptr (GFile) location = nautilus_file_info_get_location (info);
    return location != NULL ? g_file_get_path (location) : NULL;
}

static NautilusOperationResult
update_file_info (NautilusInfoProvider *provider, NautilusFileInfo *info, GClosure *update_complete,
                  NautilusOperationHandle **handle)
{
    NimbrelNautilus *self = NIMBREL_NAUTILUS (provider);
    g_autofree char *path = path_of (info);
    if (path == NULL)
        return NAUTILUS_OPERATION_COMPLETE;
    if (waits_for_folder (self, path))
    {
        g_autofree char *folder = g_path_get_dirname (path);
        Waiting *waiting = g_new0 (Waiting, 1);
        waiting->info = g_object_ref (info);
        /* Nautilus lets go of its own reference once this returns. */
        waiting->done = g_closure_ref (update_complete);
        waiting->path = g_steal_pointer (&path);
        g_ptr_array_add (g_hash_table_lookup (self->waiting, folder), waiting);
        *handle = (NautilusOperationHandle *) waiting;
        return NAUTILUS_OPERATION_IN_PROGRESS;
    }
    const char *emblem = emblem_for (state_of (self, path, info));
    if (emblem != NULL)
        nautilus_file_info_add_emblem (info, emblem);
    return NAUTILUS_OPERATION_COMPLETE;
}

/* Nautilus no longer wants the entry (its folder closed, the file gone). */
static void
cancel_update (NautilusInfoProvider *provider, NautilusOperationHandle *handle)
{
    NimbrelNautilus *self = NIMBREL_NAUTILUS (provider);
    for (guint i = 0; self->answering != NULL && i < self->answering->len; i++)
        if (g_ptr_array_index (self->answering, i) == (gpointer) handle)
        {
            waiting_free (handle);
            g_ptr_array_index (self->answering, i) = NULL;
            return;
        }
    GHashTableIter iter;
    gpointer entries;
    g_hash_table_iter_init (&iter, self->waiting);
    while (g_hash_table_iter_next (&iter, NULL, &entries))
        if (g_ptr_array_remove_fast (entries, handle))
            return;
}

static void
nimbrel_nautilus_info_provider_init (NautilusInfoProviderInterface *iface)
{
    iface->update_file_info = update_file_info;
    iface->cancel_update = cancel_update;
}

/* What a menu entry runs: Nimbrel's action, once per path. */
typedef struct
{
    NimbrelNautilus *self;
    char *action;
    GStrv paths;
} Activation;

static void
activation_free (gpointer data, GClosure *closure)
{
    Activation *activation = data;
    g_object_unref (activation->self);
    g_free (activation->action);
    g_strfreev (activation->paths);
    g_free (activation);
}

static void
activate (NautilusMenuItem *item, gpointer data)
{
    Activation *activation = data;
    if (activation->self->bus == NULL)
        return;
    for (char **path = activation->paths; *path != NULL; path++)
    {
        GVariantBuilder parameter;
        g_variant_builder_init (&parameter, G_VARIANT_TYPE ("av"));
        g_variant_builder_add (&parameter, "v", g_variant_new_string (*path));
        g_dbus_connection_call (activation->self->bus, BUS_NAME, ACTIONS_PATH, ACTIONS_INTERFACE, "Activate",
                                g_variant_new ("(sava{sv})", activation->action, &parameter, NULL), NULL,
                                G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, NULL, NULL, NULL);
    }
}

static NautilusMenuItem *
menu_item (NimbrelNautilus *self, const Account *account, const char *name, const char *label, const char *intent,
           GPtrArray *paths)
{
    g_autofree char *id = g_strconcat ("Nimbrel::", name, NULL);
    /* The intent of the account that holds the entries. */
    g_autofree char *action =
        account->name[0] != '\0' ? g_strconcat (intent, ".", account->name, NULL) : g_strdup (intent);
    NautilusMenuItem *item = nautilus_menu_item_new (id, label, NULL, NULL);
    g_object_set (item, "sensitive", GPOINTER_TO_INT (g_hash_table_lookup (self->enabled, action)), NULL);
    Activation *activation = g_new0 (Activation, 1);
    activation->self = g_object_ref (self);
    activation->action = g_strdup (action);
    activation->paths = g_new0 (char *, paths->len + 1);
    for (guint i = 0; i < paths->len; i++)
        activation->paths[i] = g_strdup (g_ptr_array_index (paths, i));
    g_signal_connect_data (item, "activate", G_CALLBACK (activate), activation, activation_free, 0);
    return item;
}

/* The context menu's entries for the selected files, running the intents of
 * the account whose folder holds them: none unless every one of them is under
 * the same account's folder. */
static GList *
get_file_items (NautilusMenuProvider *provider, GList *files)
{
    NimbrelNautilus *self = NIMBREL_NAUTILUS (provider);
    if (!self->present || files == NULL)
        return NULL;
    g_autoptr (GPtrArray) paths = g_ptr_array_new_with_free_func (g_free);
    const Account *account = NULL;
    for (GList *file = files; file != NULL; file = file->next)
    {
        char *path = path_of (file->data);
        const Account *holder = account_of (self, path);
        if (holder == NULL || (account != NULL && holder != account))
        {
            g_free (path);
            return NULL;
        }
        account = holder;
        g_ptr_array_add (paths, path);
    }
    g_autoptr (GPtrArray) below = g_ptr_array_new_with_free_func (g_free);
    gboolean all_skipped = TRUE;
    for (guint i = 0; i < paths->len; i++)
    {
        const char *path = g_ptr_array_index (paths, i);
        if (is_sync_folder (self, path))
            continue;
        g_ptr_array_add (below, g_strdup (path));
        all_skipped = all_skipped && g_strcmp0 (g_hash_table_lookup (self->states, path), "skipped") == 0;
    }
    GList *items = NULL;
    if (below->len > 0)
    {
        items = g_list_append (items,
                               menu_item (self, account, "NimbrelSyncNow", _("Sync Now"), "sync-entry", below));
        items = g_list_append (
            items, all_skipped ? menu_item (self, account, "NimbrelInclude", _("Include in Sync"), "include", below)
                               : menu_item (self, account, "NimbrelExclude", _("Exclude from Sync"), "exclude", below));
    }
    /* Nimbrel's own window shows the entry: the user is in the file manager
     * already. A Nimbrel too old to have that action gets no entry rather
     * than one that opens yet another file manager window. */
    g_autofree char *shown = account->name[0] != '\0' ? g_strconcat ("show-in-window.", account->name, NULL)
                                                      : g_strdup ("show-in-window");
    if (g_hash_table_size (self->enabled) == 0 || g_hash_table_contains (self->enabled, shown))
    {
        g_ptr_array_set_size (paths, 1);
        items = g_list_append (
            items, menu_item (self, account, "NimbrelShow", _("Show in Nimbrel"), "show-in-window", paths));
    }
    return items;
}

static GList *
get_background_items (NautilusMenuProvider *provider, NautilusFileInfo *current_folder)
{
    return NULL;
}

static void
nimbrel_nautilus_menu_provider_init (NautilusMenuProviderInterface *iface)
{
    iface->get_file_items = get_file_items;
    iface->get_background_items = get_background_items;
}

/* ---- the object */

static void
nimbrel_nautilus_init (NimbrelNautilus *self)
{
    self->accounts = g_ptr_array_new_with_free_func (account_free);
    self->shown = g_hash_table_new_full (g_str_hash, g_str_equal, NULL, shown_free);
    self->states = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
    self->folders = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
    self->waiting = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, (GDestroyNotify) g_ptr_array_unref);
    self->real_folders = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
    self->wanted = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
    self->enabled = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
    self->cancellable = g_cancellable_new ();
    /* Without a session bus there is nothing to show, and nothing to say. */
    self->bus = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, NULL);
    if (self->bus != NULL)
        self->watch = g_bus_watch_name_on_connection (self->bus, BUS_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared,
                                                      vanished, self, NULL);
}

static void
nimbrel_nautilus_dispose (GObject *object)
{
    NimbrelNautilus *self = NIMBREL_NAUTILUS (object);
    g_cancellable_cancel (self->cancellable);
    if (self->watch != 0)
        g_bus_unwatch_name (self->watch);
    self->watch = 0;
    if (self->bus != NULL)
        unsubscribe (self);
    if (self->batch_source != 0)
        g_source_remove (self->batch_source);
    self->batch_source = 0;
    g_hash_table_remove_all (self->shown);
    g_hash_table_remove_all (self->waiting);
    g_clear_object (&self->bus);
    G_OBJECT_CLASS (nimbrel_nautilus_parent_class)->dispose (object);
}

static void
nimbrel_nautilus_finalize (GObject *object)
{
    NimbrelNautilus *self = NIMBREL_NAUTILUS (object);
    g_ptr_array_unref (self->accounts);
    g_hash_table_destroy (self->shown);
    g_hash_table_destroy (self->states);
    g_hash_table_destroy (self->folders);
    g_hash_table_destroy (self->waiting);
    g_hash_table_destroy (self->real_folders);
    g_hash_table_destroy (self->wanted);
    g_hash_table_destroy (self->enabled);
    g_object_unref (self->cancellable);
    G_OBJECT_CLASS (nimbrel_nautilus_parent_class)->finalize (object);
}

static void
nimbrel_nautilus_class_init (NimbrelNautilusClass *klass)
{
    GObjectClass *object_class = G_OBJECT_CLASS (klass);
    object_class->dispose = nimbrel_nautilus_dispose;
    object_class->finalize = nimbrel_nautilus_finalize;
}

static void
nimbrel_nautilus_class_finalize (NimbrelNautilusClass *klass)
{
}

/* ---- the module */

static GType types[1];

/* The catalogues of the tree this module was installed with, found from
 * where the module is (a package installed under any prefix finds its own),
 * else where the build was configured to install them. */
static char *
locale_dir (void)
{
    Dl_info self;
    if (dladdr (types, &self) != 0 && self.dli_fname != NULL)
    {
        g_autofree char *folder = g_path_get_dirname (self.dli_fname);
        char *found = g_canonicalize_filename (NIMBREL_LOCALEDIR_FROM_MODULE, folder);
        if (g_file_test (found, G_FILE_TEST_IS_DIR))
            return found;
        g_free (found);
    }
    return g_strdup (NIMBREL_LOCALEDIR);
}

G_MODULE_EXPORT void
nautilus_module_initialize (GTypeModule *module)
{
    nimbrel_nautilus_register_type (module);
    types[0] = NIMBREL_TYPE_NAUTILUS;
    g_autofree char *catalogues = locale_dir ();
    bindtextdomain (GETTEXT_PACKAGE, catalogues);
    bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
}

G_MODULE_EXPORT void
nautilus_module_shutdown (void)
{
}

G_MODULE_EXPORT void
nautilus_module_list_types (const GType **list, int *count)
{
    *list = types;
    *count = G_N_ELEMENTS (types);
}
