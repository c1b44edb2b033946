// The card's files: status flags, alive file, URC files, frame log, persistent SIM and
// tech, the default SIM settings of the board, and the tech mode table.
#include "modemd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct TechRow {
    int value;
    const char *name;
};

const TechRow kTech[] = {
    {0, "2G-only"}, {1, "3G-only"}, {4, "2G3G-only"}, {5, "4G-only"},
    {2, "2G-first"}, {3, "3G-first"}, {7, "4G-first"}, {6, "automatic"},
};

} // namespace

extern "C" {

const char *card_status_dir(int index)
{
    static char buf[64];
    std::snprintf(buf, sizeof buf, "/tmp/status/modemd/card%d", index);
    return buf;
}

const char *card_alive_path(int index)
{
    static char buf[64];
    std::snprintf(buf, sizeof buf, "/tmp/status/modemd/card%d/alive", index);
    return buf;
}

const char *card_reset_path(int index)
{
    static char buf[64];
    std::snprintf(buf, sizeof buf, "/tmp/status/modemd/card%d/reset", index);
    return buf;
}

const char *card_urc_dir(int index)
{
    static char buf[64];
    std::snprintf(buf, sizeof buf, "/tmp/status/modemd/card%d/urc", index);
    return buf;
}

const char *card_nv_dir(int index)
{
    static char buf[64];
    std::snprintf(buf, sizeof buf, "/etc/nvstatus/modemd/card%d", index);
    return buf;
}

const char *card_sim_path(int index)
{
    static char buf[64];
    std::snprintf(buf, sizeof buf, "/etc/nvstatus/modemd/card%d/sim", index);
    return buf;
}

const char *card_tech_path(int index)
{
    static char buf[64];
    std::snprintf(buf, sizeof buf, "/etc/nvstatus/modemd/card%d/tech", index);
    return buf;
}

const char *card_frame_log_path(const char *name)
{
    static char buf[128];
    std::snprintf(buf, sizeof buf, "/var/log/%s-frames.log", name);
    return buf;
}

void urc_files_clean(wwan_card *card)
{
    std::string dir = vg_path(card_urc_dir(card->index));
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    struct dirent *de;
    while ((de = ::readdir(d)) != nullptr) {
        if (de->d_name[0] == '.')
            continue;
        unsigned number = 0;
        char stamp[256];
        bool named = std::sscanf(de->d_name, "URC-%u-%255s", &number, stamp) == 2;
        // More than 20 below the count: compared without wrapping below zero.
        bool old = named && static_cast<unsigned long>(number) + 20u < card->urc_count;
        if (named && !old)
            continue;
        log_message(0, LOG_INFO, "deleting %s", de->d_name);
        ::unlink((dir + "/" + de->d_name).c_str());
    }
    ::closedir(d);
}

const char *urc_file_name(const wwan_card *card, const char *stamp)
{
    static char buf[128];
    std::snprintf(buf, sizeof buf, "URC-%d-%s", static_cast<int>(card->urc_count), stamp);
    return buf;
}

const char *frame_log_line(char direction, const char *data, size_t length)
{
    static char line[1024 + 4];
    char visible[1024];
    escape(data, length, visible, sizeof visible);
    std::snprintf(line, sizeof line, "%c %s\n", direction, visible);
    return line;
}

void frame_log_append(const wwan_card *card, char direction, const char *data, size_t length)
{
    if (length == 0)
        return;
    // The log carries AT traffic (PINs among it): readable by its owner only. A regular
    // file only, never through a link: a FIFO at the path would stop the card's worker in
    // open() until a reader came.
    int fd = open_regular(vg_path(card_frame_log_path(card->name)),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const char *line = frame_log_line(direction, data, length);
    ssize_t n = ::write(fd, line, std::strlen(line));
    (void)n;
    ::close(fd);
}

const char *tech_name(int value)
{
    for (const TechRow &r : kTech) {
        if (r.value == value)
            return r.name;
    }
    return "unknown";
}

int tech_value(const char *name)
{
    if (name == nullptr)
        return -1;
    for (const TechRow &r : kTech) {
        if (std::strcmp(r.name, name) == 0)
            return r.value;
    }
    return -1;
}

int tech_check(int value)
{
    if (value == -1)
        return 6;
    for (const TechRow &r : kTech) {
        if (r.value == value)
            return value;
    }
    return -1;
}

int sims_default_read(int index, int *sim, int *tech)
{
    // A settings file of the platform, read as every settings file is (see open_regular):
    // a regular file only, and nothing waited on; a read that fails or would wait makes it
    // a file that cannot be opened, whatever came before it.
    FILE *f = fopen_regular(vg_path(MODEMD_SIMS_PATH), "r");
    if (f == nullptr) {
        log_message(0, LOG_ERR, "cannot open %s", MODEMD_SIMS_PATH);
        return -1;
    }
    char line[128];
    int number = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        size_t len = std::strlen(line);
        bool whole = len > 0 && line[len - 1] == '\n';
        ++number;
        // A line longer than 126 characters is read in pieces; the rest of it is skipped
        // as part of the same line.
        if (!whole && !std::feof(f)) {
            int ch;
            while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
            }
        }
        if (std::ferror(f))
            break;
        if (line[0] == '#')
            continue;
        int card = -1, s = -2, stype = -2;
        if (std::sscanf(line, "wwan%d = sim %d, stype %d", &card, &s, &stype) != 3) {
            log_message(0, LOG_ERR, "malformed line %d in %s", number, MODEMD_SIMS_PATH);
            continue;
        }
        if (card < 0 || card >= MODEMD_CARDS ||
            ::access(vg_path(strformat("/proc/sysinfo/wwan%d/slot", card)), R_OK) != 0) {
            log_message(0, LOG_ERR, "invalid card specified at line %d in %s", number,
                        MODEMD_SIMS_PATH);
            continue;
        }
        if (s >= 0 && (s >= MODEMD_SIMS ||
                       ::access(vg_path(strformat("/proc/sysinfo/sim%d/slot", s)), R_OK) != 0)) {
            log_message(0, LOG_ERR, "invalid sim specified at line %d in %s", number,
                        MODEMD_SIMS_PATH);
            continue;
        }
        if (card != index)
            continue;
        int t = tech_check(stype);
        if (t < 0) {
            log_message(0, LOG_ERR, "invalid tech specified at line %d in %s", number,
                        MODEMD_SIMS_PATH);
            continue;
        }
        *sim = s;
        *tech = t;
        std::fclose(f);
        return 0;
    }
    if (std::ferror(f))
        log_message(0, LOG_ERR, "cannot open %s", MODEMD_SIMS_PATH);
    else
        log_message(0, LOG_ERR, "no SIM settings found");
    std::fclose(f);
    return -1;
}

int card_of_sim(int sim)
{
    if (sim < 0)
        return -1;
    // A missing or empty slot file reads as slot 0 here.
    int slot = std::atoi(readfile(vg_path(strformat("/proc/sysinfo/sim%d/slot", sim))));
    if (slot < 0)
        return -1;
    for (int card = 0; card < MODEMD_CARDS; ++card) {
        const char *text = readfile(vg_path(strformat("/proc/sysinfo/wwan%d/slot", card)));
        if (std::atoi(text) == slot)
            return card;
    }
    return -1;
}

int sim_of_card(const wwan_card *card)
{
    for (int sim = 0; sim < MODEMD_SIMS; ++sim) {
        const char *text = readfile(vg_path(strformat("/proc/sysinfo/sim%d/slot", sim)));
        if (text[0] == '\0')
            continue; // missing or empty: not connected anywhere
        if (std::atoi(text) == card->slot)
            return sim;
    }
    return -1;
}

} // extern "C"
