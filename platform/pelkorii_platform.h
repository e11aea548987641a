/*
 * Host stand-ins of the phone's platform calls that have no Debian package: system properties and the
 * maker's per-tag log mask. The log itself is Android's liblog as Debian ships it.
 *
 * Properties come from a file in the phone's key=value format (lines starting with # are comments)
 * whose path the environment variable PELKORII_PROPERTIES names; a missing file means every property
 * is unset. Values set with platform_property_set take precedence over the file.
 *
 * The file is read once, on the first property call of the process; later edits of the file (or of
 * the variable) take effect with platform_properties_reload. Blank lines and lines without '=' are
 * skipped, whitespace around key and value is dropped, a later line for a key replaces an earlier one,
 * and lines longer than 1022 characters are ignored. Values are cut to 91 characters. Room is fixed:
 * 512 keys of up to 127 characters (file and setter together). Every call is thread-safe.
 *
 * The log mask of a tag follows "log.tag.<TAG>", then "persist.log.tag.<TAG>" (the first non-empty
 * one): V or D opens debug, info and error lines, I info and error, W or E error, S none; unset or
 * anything else opens info and error. It is worked out on every call and the caller's mask byte is
 * never written, so the byte keeps its top bit and a level set at run time applies from the next line.
 */
#ifndef PELKORII_PLATFORM_H
#define PELKORII_PLATFORM_H

#ifdef __cplusplus
extern "C" {
#endif

enum { PLATFORM_PROP_VALUE_MAX = 92 };

/* The phone's signatures. value must hold 92 bytes; returns strlen(value). */
int property_get(const char *key, char *value, const char *default_value);
int __zyllog_init_mask(const char *tag, int level, unsigned char *mask);

/* Sets (value != NULL) or unsets (value == NULL) a property for this process; an unset property reads
 * as unset even when the file has it. Returns 0, or -1 when the table is full or the key is empty or
 * too long. */
int platform_property_set(const char *key, const char *value);

/* Forgets every programmatic value and re-reads the file named by PELKORII_PROPERTIES. */
void platform_properties_reload(void);

#ifdef __cplusplus
}
#endif
#endif /* PELKORII_PLATFORM_H */
