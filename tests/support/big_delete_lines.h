#pragma once

// The client's big-delete stop as the real binaries print it, for the
// readers' table tests and for the stand-in client that plays it to the model.
namespace big_delete_lines {

// The real 2.5.4 (Debian 13's package), run here against a stand-in Graph
// service on loopback after the folder Projects with three files had been
// synced and then removed locally, with --classify-as-big-delete 2. It exited 1.
constexpr const char* stop_25 =
    "Fetching items from the OneDrive API for Drive ID: a1b2c3d4e5f60718 . \n"
    "Processing 4 applicable JSON items received from Microsoft OneDrive . \n"
    "Performing a database consistency and integrity check on locally stored data . \n"
    "Deleted local items to delete on Microsoft OneDrive: 1\n"
    "Deleting item from Microsoft OneDrive: Projects\n"
    "ERROR: An attempt to remove a large volume of data from OneDrive has been detected. Exiting client to "
    "preserve your data on Microsoft OneDrive\n"
    "ERROR: The total number of items being deleted is: 4\n"
    "ERROR: To delete a large volume of data use --force or increase the config value 'classify_as_big_delete' "
    "to a larger value\n"
    "ERROR: Optionally, perform a --resync to reset your local synchronisation state\n";

// The real 2.4.23 (Debian 12's package) in the same way; it exited 255. It
// gives no count.
constexpr const char* stop_24 =
    "Syncing changes and items from OneDrive ...\n"
    "Performing a database consistency and integrity check on locally stored data ... \n"
    "Uploading differences of /home/ada/OneDrive\n"
    "Deleting item from OneDrive: Projects\n"
    "ERROR: An attempt to remove a large volume of data from OneDrive has been detected. Exiting client to "
    "preserve data on OneDrive\n"
    "ERROR: To delete a large volume of data use --force or increase the config value 'classify_as_big_delete' "
    "to a larger value\n";

}  // namespace big_delete_lines
