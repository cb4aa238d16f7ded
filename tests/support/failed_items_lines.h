#pragma once

// Passes of the client that ended with failed items, as the readers' table
// tests hold them and the stand-in client plays them to the model.
namespace failed_items_lines {

// The real 2.5.4, run here against a stand-in Graph service on loopback that
// served three files whose content did not match their hashes. The client's
// parallel downloads interleave their lines. It exited 1.
constexpr const char* failed_pass_25 =
    "Fetching items from the OneDrive API for Drive ID: a1b2c3d4e5f60718 . \n"
    "Processing 4 applicable JSON items received from Microsoft OneDrive . \n"
    "Number of items to download from Microsoft OneDrive: 3\n"
    "ERROR: File download hash mismatch. Increase logging verbosity to determine why.\n"
    "INFO: Potentially add --disable-download-validation to work around this issue but downloaded data integrity "
    "cannot be guaranteed.\n"
    "Removing local file Projects/note2.txt due to failed integrity checks\n"
    "ERROR: File download hash mismatch. Increase logging verbosity to determine why.\n"
    "Removing local file Projects/note1.txt due to failed integrity checks\n"
    "ERROR: File download hash mismatch. Increase logging verbosity to determine why.\n"
    "Removing local file Projects/note0.txt due to failed integrity checks\n"
    "Downloading file: Projects/note1.txt ... failed!\n"
    "Downloading file: Projects/note0.txt ... failed!\n"
    "Downloading file: Projects/note2.txt ... failed!\n"
    "Performing a database consistency and integrity check on locally stored data . \n"
    "Scanning the local file system '~/OneDrive' for new data to upload . \n"
    "\n"
    "Failed items to download to/from Microsoft OneDrive: 3\n"
    "Failed to download: Projects/note1.txt\n"
    "Failed to download: Projects/note0.txt\n"
    "Failed to download: Projects/note2.txt\n"
    "\n"
    "Sync with Microsoft OneDrive has completed, however there are items that failed to sync.\n"
    "To fix any download failures you may need to perform a --resync to ensure this system is correctly synced "
    "with your Microsoft OneDrive Account\n"
    "\n"
    "Attempting to perform a database vacuum to optimise database\n";

// 2.4.23 has no summary: its " ... failed!" lines, then its end of pass.
constexpr const char* failed_pass_24 =
    "Starting a sync with OneDrive\n"
    "Skipping uploading this file as it cannot be read (file permissions or file corruption): "
    "./secret.txt\n"
    "Uploading new file ./secret.txt ... failed!\n"
    "Downloading file ./Photos/a.jpg ... error\n"
    "Sync with OneDrive is complete\n";

}  // namespace failed_items_lines
