/* The least a program needs to answer `kavel-cli info --db-path PATH`: resolve the paths, look
 * for the database, the tool's own file and the installed bundle, and print the same JSON envelope.
 * The benchmark's baseline. Usage: plain-info PATH (an absolute path) */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The paths here are plain file names: only quotes and backslashes need escaping. */
static void printString(const char* text) {
    putchar('"');
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') putchar('\\');
        putchar(*c);
    }
    putchar('"');
}

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') return 2;
    char support[4096];
    snprintf(support, sizeof support, "%s", argv[1]);
    char* slash = strrchr(support, '/');
    if (slash == support)
        slash[1] = '\0';
    else
        *slash = '\0';
    struct stat file;
    const int exists = stat(argv[1], &file) == 0;
    char executable[4096];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) return 1;
    executable[length] = '\0';
    const int bundle = stat("/Applications/Kavel.app", &file) == 0;

    fputs("{\n  \"command\": \"kavel-cli info\",\n  \"data\": {\n", stdout);
    if (bundle) fputs("    \"appBundlePath\": \"/Applications/Kavel.app\",\n", stdout);
    printf("    \"databaseExists\": %s,\n    \"databasePath\": ", exists ? "true" : "false");
    printString(argv[1]);
    fputs(",\n    \"executablePath\": ", stdout);
    printString(executable);
    fputs(",\n    \"schemaVersion\": 1,\n    \"supportDirectory\": ", stdout);
    printString(support);
    char generated[32];
    const time_t now = time(NULL);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(generated, sizeof generated, "%Y-%m-%dT%H:%M:%SZ", &utc);
    fputs("\n  },\n  \"meta\": {\n    \"dbPath\": ", stdout);
    printString(argv[1]);
    fputs(",\n    \"generatedAt\": ", stdout);
    printString(generated);
    fputs(",\n    \"schemaVersion\": 1,\n    \"warnings\": []\n  },\n  \"ok\": true\n}\n", stdout);
    return 0;
}
