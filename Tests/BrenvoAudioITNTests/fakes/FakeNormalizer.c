/* A stand-in for a native text-normalisation library: it marks what each entry point did so
 * the tests can see which one was called and that every returned string came back to be freed. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Strings handed out and not yet freed: wrap adds one, nemo_free_string takes one off, so a caller
   that returns them all leaves 0. */
static int liveStrings = 0;

/* Builds tag[text], so "N" and "a b" give "N[a b]". Two magic inputs give NULL, which is not
   counted, or a string that is not valid UTF-8, which is. */
static char* wrap(const char* tag, const char* text) {
    if (strcmp(text, "give nothing") == 0) return NULL;
    if (strcmp(text, "give invalid") == 0) {
        char* bad = malloc(6);
        /* The literal is split because a hex escape runs on through hex digits: unsplit, the c and
           d would join it. */
        memcpy(bad,
               "ab\xff"
               "cd",
               6);
        ++liveStrings;
        return bad;
    }
    /* Two brackets and the terminator make the 3. */
    size_t size = strlen(tag) + strlen(text) + 3;
    char* out = malloc(size);
    strcpy(out, tag);
    strcat(out, "[");
    strcat(out, text);
    strcat(out, "]");
    ++liveStrings;
    return out;
}

char* nemo_normalize(const char* text) {
    return wrap("N", text);
}

void nemo_free_string(char* text) {
    --liveStrings;
    free(text);
}

int fake_live_strings(void) {
    return liveStrings;
}

#ifdef FAKE_HAS_VERSION
const char* nemo_version(void) {
    return "fake-1.2";
}
#endif

#ifdef FAKE_HAS_EXTRAS
static char rules[8][2][64];
static unsigned ruleTotal = 0;

char* nemo_normalize_sentence(const char* text) {
    return wrap("S", text);
}

char* nemo_normalize_sentence_with_max_span(const char* text, uint32_t span) {
    char tag[16] = "M";
    tag[1] = (char)('0' + (char)(span % 10));
    tag[2] = 0;
    return wrap(tag, text);
}

void nemo_add_rule(const char* spoken, const char* written) {
    if (ruleTotal >= 8) return;
    strncpy(rules[ruleTotal][0], spoken, 63);
    strncpy(rules[ruleTotal][1], written, 63);
    ++ruleTotal;
}

int32_t nemo_remove_rule(const char* spoken) {
    for (unsigned i = 0; i < ruleTotal; ++i) {
        if (strcmp(rules[i][0], spoken) == 0) {
            /* Closes the gap and keeps the order. Removing index 0 of 2 moves one row, removing
               the last moves none. */
            memmove(rules[i], rules[i + 1], sizeof rules[0] * (ruleTotal - i - 1));
            --ruleTotal;
            return 1;
        }
    }
    return 0;
}

void nemo_clear_rules(void) {
    ruleTotal = 0;
}

uint32_t nemo_rule_count(void) {
    return ruleTotal;
}
#endif
