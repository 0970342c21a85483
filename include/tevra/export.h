/* One export macro: the shared library is built with hidden visibility and
 * exports only what is marked TEVRA_EXPORT. */
#ifndef TEVRA_EXPORT_H
#define TEVRA_EXPORT_H

#if defined(__GNUC__)
#define TEVRA_EXPORT __attribute__((visibility("default")))
#else
#define TEVRA_EXPORT
#endif

#ifdef __cplusplus
#define TEVRA_BEGIN_C extern "C" {
#define TEVRA_END_C }
#else
#define TEVRA_BEGIN_C
#define TEVRA_END_C
#endif

#endif
