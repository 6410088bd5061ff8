// The names the installation's own files go by: the folder an update
// makes its temporaries, lists and downloaded manifest in, and the
// manifest's name below the base URL.
#ifndef ORVANEL_BASE_NAMES_H_
#define ORVANEL_BASE_NAMES_H_

// Spelled once, as literals, so that other names can be made of them.
#define ORVANEL_TEMP_FOLDER "temp\\"
#define ORVANEL_MANIFEST_NAME "patch.ini"

constexpr char kTempFolder[] = ORVANEL_TEMP_FOLDER;
constexpr char kManifestName[] = ORVANEL_MANIFEST_NAME;        // below the base URL
constexpr char kManifestPath[] = ORVANEL_TEMP_FOLDER ORVANEL_MANIFEST_NAME;  // where it is read

#endif  // ORVANEL_BASE_NAMES_H_
