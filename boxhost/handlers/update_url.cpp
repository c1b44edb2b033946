#include "update_url.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace box {

namespace {

bool startsWith(const std::string &text, const char *word)
{
    return text.compare(0, std::strlen(word), word) == 0;
}

// True when path is dir or lies below it (both resolved, compared by components).
bool inside(const std::string &path, const std::string &dir)
{
    // A prefix alone is not enough: "/sbx2" starts with "/sbx". The next character must therefore
    // end the path or be '/'. The root "/" contains every path.
    if (path.compare(0, dir.size(), dir) != 0)
        return false;
    return path.size() == dir.size() || path[dir.size()] == '/' || dir == "/";
}

} // namespace

bool parseUpdateRequest(const std::string &text, UpdateRequest *req)
{
    *req = UpdateRequest();
    size_t skip;
    if (startsWith(text, "config")) {
        req->target = "config";
        skip = 7;
    } else if (startsWith(text, "software")) {
        req->target = "software";
        req->flag = "-r";
        skip = 9;
    } else if (startsWith(text, "sshkeys")) {
        req->target = "sshkeys";
        skip = 8;
    } else {
        return false;
    }
    // A text no longer than the skip (just "config" or "config ") gives an empty URL, which
    // checkUpdateUrl refuses.
    req->url = text.size() > skip ? text.substr(skip) : std::string();
    size_t end = req->url.find_last_not_of(" \t\r\n");
    req->url = end == std::string::npos ? std::string() : req->url.substr(0, end + 1);
    return true;
}

UrlKind checkUpdateUrl(const UpdateRequest &req, const std::string &sandbox, std::string *path,
                       std::string *error)
{
    const std::string &url = req.url;
    path->clear();
    static const char *const remote[] = {"http://", "https://", "ftp://", "tftp://"};
    for (const char *scheme : remote) {
        if (!startsWith(url, scheme))
            continue;
        if (url.size() > 1023 || url.find_first_of(" \t\r\n") != std::string::npos) {
            *error = "invalid url '" + url + "' for " + req.target + "-update";
            return UrlKind::Invalid;
        }
        return UrlKind::Remote;
    }
    UrlKind kind;
    size_t skip;
    if (startsWith(url, "file://")) {
        kind = UrlKind::File;
        skip = 7;
    } else if (startsWith(url, "dir://") && req.target == "config") {
        kind = UrlKind::Directory;
        skip = 6;
    } else {
        *error = "invalid url '" + url + "' for " + req.target + "-update";
        return UrlKind::Invalid;
    }
    if (url.size() <= skip || url[skip] != '/') {
        *error = "no absolute path specified";
        return UrlKind::Invalid;
    }
    size_t rest = url.find_first_not_of('/', skip);
    const std::string wanted = sandbox + "/" + (rest == std::string::npos ? "" : url.substr(rest));
    // Resolve links and ".." before deciding: the result must stay in the sandbox.
    char resolved[PATH_MAX];
    char root[PATH_MAX];
    struct stat st;
    // The sandbox itself is resolved too, since it may contain links. realpath also fails for a
    // path that does not exist.
    if (wanted.size() >= PATH_MAX || ::realpath(wanted.c_str(), resolved) == nullptr ||
        ::realpath(sandbox.c_str(), root) == nullptr || !inside(resolved, root) ||
        ::stat(resolved, &st) != 0 ||
        (kind == UrlKind::File ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))) {
        *error = "path must reside in root directory";
        return UrlKind::Invalid;
    }
    *path = resolved;
    return kind;
}

} // namespace box
