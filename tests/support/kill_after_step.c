/* Preloaded into the host by a test: ends the host with SIGKILL right after its n-th change to
 * the files of one directory, as a crash or a kill -9 at that moment would. Counted are the
 * calls that create, link, rename or remove a file there, whether they succeed or not.
 *   ZOLVANE_KILL_DIR    the directory (a prefix of the paths the host passes)
 *   ZOLVANE_KILL_AFTER  n, counted from 1
 * Children of the host (the download tool) run without it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* watchedDir;
static long killAfter;
static long steps;

__attribute__((constructor)) static void configure(void) {
    const char* dir = getenv("ZOLVANE_KILL_DIR");
    const char* after = getenv("ZOLVANE_KILL_AFTER");
    if (dir != NULL && after != NULL) {
        watchedDir = strdup(dir);
        killAfter = strtol(after, NULL, 10);
    }
    unsetenv("LD_PRELOAD");
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void counted(const char* path) {
    if (watchedDir != NULL && path != NULL && strncmp(path, watchedDir, strlen(watchedDir)) == 0 &&
        ++steps == killAfter) {
        kill(getpid(), SIGKILL);
    }
}

int mkostemp(char* pattern, int flags) {
    int (*real)(char*, int);
    *(void**)(&real) = next("mkostemp");
    const int fd = real(pattern, flags);
    counted(pattern);
    return fd;
}

int link(const char* from, const char* to) {
    int (*real)(const char*, const char*);
    *(void**)(&real) = next("link");
    const int result = real(from, to);
    counted(to);
    return result;
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*);
    *(void**)(&real) = next("rename");
    const int result = real(from, to);
    counted(to);
    return result;
}

int unlink(const char* path) {
    int (*real)(const char*);
    *(void**)(&real) = next("unlink");
    const int result = real(path);
    counted(path);
    return result;
}

int remove(const char* path) {
    int (*real)(const char*);
    *(void**)(&real) = next("remove");
    const int result = real(path);
    counted(path);
    return result;
}
