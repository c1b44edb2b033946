// A temporary board root for one test: sets $ROUTER_ROOT while it lives and removes the
// tree afterwards.
#pragma once
#include <string>

class TempRoot {
public:
    TempRoot();
    // Uses an existing tree (a root handed to a helper program): sets $ROUTER_ROOT to it
    // but leaves the tree in place at the end.
    explicit TempRoot(const std::string &existing);
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return root_; }
    // Path of a board path inside this root.
    std::string at(const std::string &boardPath) const { return root_ + boardPath; }
    // Writes a file (creating its directories); mode applies to the file.
    void write(const std::string &boardPath, const std::string &content, int mode = 0644) const;
    std::string read(const std::string &boardPath) const;
    void mkdirs(const std::string &boardPath) const;
    bool exists(const std::string &boardPath) const;

private:
    std::string root_;
    std::string oldRoot_;
    bool hadOld_ = false;
    bool adopted_ = false;
};

// Creates every missing directory of path.
void mkdirsAbs(const std::string &path);
