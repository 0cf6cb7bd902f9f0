/* The least a program needs to answer `kavel-cli dictations list --limit N --db-path PATH`: open
 * the database, run the same SELECT and print the same JSON envelope. The benchmark's baseline.
 * Usage: plain-dictations-list PATH LIMIT */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Writes a quoted JSON string. The text must be non-null and zero-terminated; bytes from 0x80 up
   pass through unchanged, so UTF-8 stays intact. */
static void printString(const unsigned char* text) {
    putchar('"');
    for (const unsigned char* c = text; *c; ++c) {
        switch (*c) {
            case '"':
                fputs("\\\"", stdout);
                break;
            case '\\':
                fputs("\\\\", stdout);
                break;
            case '\b':
                fputs("\\b", stdout);
                break;
            case '\f':
                fputs("\\f", stdout);
                break;
            case '\n':
                fputs("\\n", stdout);
                break;
            case '\r':
                fputs("\\r", stdout);
                break;
            case '\t':
                fputs("\\t", stdout);
                break;
            default:
                /* Works because the bytes are unsigned: as signed values, UTF-8 bytes would be
                   negative and land in this branch. */
                if (*c < 0x20)
                    printf("\\u%04x", *c);
                else
                    putchar(*c);
        }
    }
    putchar('"');
}

/* The shortest text that reads back as the same double, with ".0" on whole numbers. */
static void printDouble(double value) {
    char text[32];
    /* Tries more digits until the text reads back equal; 17 are enough for any finite double. For
       3.5, one digit gives "4", which fails, and two give "3.5". */
    for (int precision = 1; precision <= 17; ++precision) {
        snprintf(text, sizeof text, "%.*g", precision, value);
        if (strtod(text, NULL) == value) break;
    }
    fputs(text, stdout);
    /* "4" becomes "4.0"; the "n" in the set keeps the suffix off "inf" and "nan". */
    if (!strpbrk(text, ".eEn")) fputs(".0", stdout);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    sqlite3* db = NULL;
    /* Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. */
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 1;
    sqlite3_stmt* query = NULL;
    /* Columns are read below by position, so their order matters. raw_text is fetched but not
       printed. */
    const char* sql =
        "SELECT id, timestamp, duration_seconds, raw_text, app_context, word_count\nFROM dictations\n"
        "ORDER BY id DESC\nLIMIT ? OFFSET ?";
    if (sqlite3_prepare_v2(db, sql, -1, &query, NULL) != SQLITE_OK) return 1;
    sqlite3_bind_int(query, 1, atoi(argv[2]));
    sqlite3_bind_int(query, 2, 0);
    fputs("{\n  \"command\": \"kavel-cli dictations list\",\n  \"data\": [", stdout);
    int rows = 0;
    int rc;
    /* rc outlives the loop so that the end of the rows can be told from an error. */
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
        /* Tests the count before raising it: the first row gets no comma, later ones do. */
        fputs(rows++ ? ",\n    {\n" : "\n    {\n", stdout);
        fputs("      \"appContext\": ", stdout);
        /* sqlite3_column_text returns a null pointer for SQL NULL, which printString would
           dereference. */
        if (sqlite3_column_type(query, 4) == SQLITE_NULL)
            fputs("null", stdout);
        else
            printString(sqlite3_column_text(query, 4));
        fputs(",\n      \"durationSeconds\": ", stdout);
        printDouble(sqlite3_column_double(query, 2));
        printf(",\n      \"id\": %lld", (long long)sqlite3_column_int64(query, 0));
        fputs(",\n      \"timestamp\": ", stdout);
        printString(sqlite3_column_text(query, 1));
        printf(",\n      \"wordCount\": %lld\n    }", (long long)sqlite3_column_int64(query, 5));
    }
    /* Part of the JSON may already be written here, so the exit status is what reports the
       failure. */
    if (rc != SQLITE_DONE) return 1;
    sqlite3_finalize(query);
    sqlite3_close(db);
    /* With no rows the bracket closes on the same line, giving "[]". */
    fputs(rows ? "\n  ],\n" : "],\n", stdout);
    char generated[32];
    const time_t now = time(NULL);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(generated, sizeof generated, "%Y-%m-%dT%H:%M:%SZ", &utc);
    fputs("  \"meta\": {\n    \"dbPath\": ", stdout);
    printString((const unsigned char*)argv[1]);
    fputs(",\n    \"generatedAt\": ", stdout);
    printString((const unsigned char*)generated);
    fputs(",\n    \"schemaVersion\": 1,\n    \"warnings\": []\n  },\n  \"ok\": true\n}\n", stdout);
    return 0;
}
