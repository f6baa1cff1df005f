/* Preloaded into the host by a test: stands for a provider library that prints on standard
 * output while the host runs. The host sets its locale after start-up, so every call made
 * here happens once the frame channel should already be protected. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <unistd.h>

char* setlocale(int category, const char* locale) {
    static const char noise[] = "NOISE-ON-FD1\n";
    (void)!write(1, noise, sizeof noise - 1);
    printf("NOISE-FROM-STDIO\n");
    fflush(stdout);
    char* (*next)(int, const char*);
    /* The POSIX form of turning dlsym's object pointer into a function pointer. */
    *(void**)(&next) = dlsym(RTLD_NEXT, "setlocale");
    return next != NULL ? next(category, locale) : NULL;
}
