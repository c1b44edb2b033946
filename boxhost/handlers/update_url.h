// The update requests written to "/host/update/control": "config <url>", "software <url>"
// or "sshkeys <url>", and the check of their URLs.
#pragma once

#include <string>

namespace box {

struct UpdateRequest {
    std::string target; // "config", "software", "sshkeys"
    std::string flag;   // "-r" for software, else ""
    std::string url;    // as written (trailing white space removed)
};

// The target and the URL of a request text: false ("invalid update target") otherwise.
bool parseUpdateRequest(const std::string &text, UpdateRequest *req);

enum class UrlKind { Remote, File, Directory, Invalid };

// Checks a URL against the sandbox directory (a router path): remote schemes (http,
// https, ftp, tftp) are kept as they are (at most 1023 characters); "file://" and
// "dir://" name a regular file or a directory inside the sandbox, after every link and
// ".." has been resolved; *path gets the resolved path. "dir://" only for the config
// target. *error gets the log text of a refusal.
UrlKind checkUpdateUrl(const UpdateRequest &req, const std::string &sandbox, std::string *path,
                       std::string *error);

} // namespace box
