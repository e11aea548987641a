/*
 * Host stand-ins of the phone's platform calls that have no Debian package: system properties and the
 * maker's per-tag log mask. The log itself is Android's liblog as Debian ships it.
 *
 * Properties come from a file in the phone's key=value format (lines starting with # are comments)
 * whose path the environment variable PELKORII_PROPERTIES names; a missing file means every property
 * is unset. Values set with platform_property_set take precedence over the file.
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

/* Sets (value != NULL) or unsets (value == NULL) a property for this process. Returns 0, or -1 when
 * the table is full or the key is too long. */
int platform_property_set(const char *key, const char *value);

/* Forgets every programmatic value and re-reads the file named by PELKORII_PROPERTIES. */
void platform_properties_reload(void);

#ifdef __cplusplus
}
#endif
#endif /* PELKORII_PLATFORM_H */
