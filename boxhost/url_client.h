// A small client on libcurl's easy interface for the mail and transfer handlers: one
// request text ("url|user|password|argument"), one synchronous operation, its result in a
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define URL_FLAG_KEEP 0x1        // keep the file at path when the request is freed
#define URL_FLAG_DROP_BODY 0x2   // drop the response body of a post
#define URL_FLAG_VERIFY_HOST 0x4 // kept for callers; peers and host names are always verified

#define URL_OP_GET 0x102
#define URL_OP_POST 0x204
#define URL_OP_PUT 0x304
#define URL_OP_FTP_DELETE 0x408
#define URL_OP_MAIL_LIST 0x502
#define URL_OP_MAIL_FETCH 0x602
#define URL_OP_MAIL_DELETE 0x708
#define URL_OP_MAIL_SEND 0x804

#define URL_FILE_RESULT 0x02
#define URL_FILE_INPUT 0x04

#define URL_NO_LIMIT UINT64_MAX // max_size of a request whose result file is not bounded

struct url_request {
    FILE *stream;
    char path[512];
    uint32_t count;
    uint32_t flags;
    uint32_t operation;
    char *url;
    char *user;
    char *password;
    char *argument;
    // The most bytes the result file may receive (0 when the request is made: the caller
    // sets the bound). A larger announced size, or more data than that, fails the
    // transfer with libcurl's "maximum file size exceeded" and the file is deleted.
    uint64_t max_size;
    int too_big; // set when the data passed max_size
};

// A new request from the text, or nullptr (longer than 2048 bytes, fewer than three
// separators, no memory).
struct url_request *url_request_parse(const char *text, size_t length, char separator);
// 0 on success; -1 without a request, URL or known operation; 1 for the client's own
// refusals; otherwise libcurl's result code.
int url_request_perform(struct url_request *req);
// Closes the stream, deletes the file at path unless URL_FLAG_KEEP is set, frees.
void url_request_free(struct url_request *req);
const char *url_strerror(int code);

// Where default result files go (a private directory of boxhost); "/tmp" when unset.
void url_set_work_dir(const char *dir);

// Time-outs: a connection (and a protocol's greeting) must come within connect seconds,
// and a transfer is cut off when less than one byte per second moved for stall seconds.
// No limit on the total time, so large transfers finish.
void url_set_timeouts(long connect, long stall);
