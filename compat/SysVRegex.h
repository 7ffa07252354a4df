// The System V regular-expression functions regcmp, regex and __loc1, which
// this platform's C library lacks. regcmp returns a malloc block that free()
// alone releases, or null for a malformed or unsupported expression (errno
// EINVAL) or when memory runs out (errno ENOMEM); regex returns null when
// nothing matches, or when its working memory cannot be had (errno ENOMEM).
// Matching is over bytes whatever the locale.
//
// The special characters are . + * ^ $ ( ) { } [ ] and nothing else:
//   c          any other byte stands for itself; \c stands for c; \n is a newline
//   .          any byte
//   [set]      one byte of the set, [^set] one byte outside it; a-z is a range of
//              byte values; ] first, and - first or last, stand for themselves;
//              \ is ordinary inside a set
//   r* r+      the preceding byte, set or group zero or more / one or more times
//   r{m} r{m,} r{m,u}   m times / at least m / m to u times, 0 <= m <= u <= 255
//   (r)        grouping
//   ^ at the very start, $ at the very end: the start / end of the subject;
//              elsewhere they stand for themselves, as does a leading *
// regcmp returns null for: an unterminated set, group or count; a stray ) or };
// an empty group or set; + or {} with nothing to repeat, or repeating a
// repetition; a reversed range; a trailing \; a request for sub-expression
// results ("(r)$0" to "(r)$9", which regex cannot deliver); groups nested more
// than 32 deep; and expressions of more than 8192 positions once the counts are
// multiplied out ("(ab){3}" has 6).
// Among the matches that start leftmost, regex reports the longest.
//
// Cost: regex follows all candidate matches at once and never backtracks, so a
// search reads each subject byte once and spends at most three steps on it per
// position of the expression: time linear in the subject's length, whatever
// the expression ("(.*)x" over 100,000 bytes takes about a millisecond). The
// bound is 3 x subject length x positions; the largest expressions (8192
// positions, all alive at once, as in "(.{0,255}){32}") take seconds over
// 100,000 bytes. Working memory is at most 150 bytes per position, taken and
// released by each call.
#ifndef ZV_COMPAT_SYSVREGEX_H
#define ZV_COMPAT_SYSVREGEX_H

extern "C" {

// Compiles the concatenation of the texts given, up to the first null pointer
// (usually one text: regcmp(text, (char*)0)).
char* regcmp(const char* text, ...);

// Searches the NUL-terminated subject for the first match. On success sets
// __loc1 to its first byte and returns a pointer just past its last byte;
// null when there is no match or `compiled` is null.
char* regex(const char* compiled, const char* subject);

// Start of the last successful match; shared by the whole process.
extern char* __loc1;
}

#endif
