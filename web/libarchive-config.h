/* libarchive's config.h for the page's WebAssembly build with Debian's
 * emscripten: what a native configure of libarchive 3.6.2 (no compression
 * libraries, no ACLs, xattrs or iconv) finds, less what emscripten's libc
 * lacks (sys/cdefs.h, linux/ headers, arc4random_buf), with wasm32's
 * 4-byte long. Only the ISO 9660 reader is built with it. */
#ifndef VORKEL_LIBARCHIVE_CONFIG_H
#define VORKEL_LIBARCHIVE_CONFIG_H
#define __LIBARCHIVE_CONFIG_H_INCLUDED 1
#define HAVE_INT16_T
#define HAVE_INT32_T
#define HAVE_INT64_T
#define HAVE_INTMAX_T
#define HAVE_UINT8_T
#define HAVE_UINT16_T
#define HAVE_UINT32_T
#define HAVE_UINT64_T
#define HAVE_UINTMAX_T
/* The preprocessor cannot evaluate sizeof, so these widths are written out by hand and must match
   the target's data model. A wrong number still compiles and only misleads the #if tests that read
   it. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
/* On wasm32, int, long and pointers take 4 bytes, and only long long reaches 8. A build for 64-bit
   memory would need 8 here and for unsigned long. */
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_UNSIGNED_SHORT 2
#define SIZEOF_UNSIGNED 4
#define SIZEOF_UNSIGNED_LONG 4
#define SIZEOF_UNSIGNED_LONG_LONG 8
#define HAVE_INT64_T
#define HAVE_INT64_T
#define HAVE_INT64_T
#define HAVE_INT64_T
#define HAVE_INT32_T
#define HAVE_INT32_T
#define HAVE_INT16_T
#define HAVE_INT16_T
#define HAVE_UINT64_T
#define HAVE_UINT64_T
#define HAVE_UINT64_T
#define HAVE_UINT64_T
#define HAVE_UINT32_T
#define HAVE_UINT32_T
#define HAVE_UINT16_T
#define HAVE_UINT16_T
#define HAVE_UINT8_T
/* By Autoconf custom a missing function or header has no macro at all. To turn one off, delete its
   line, because a 0 still satisfies #ifdef. */
#define HAVE_CHOWN 1
#define HAVE_CHROOT 1
#define HAVE_CTIME_R 1
#define HAVE_CTYPE_H 1
/* The HAVE_DECL_ macros are the exception to that custom: they are tested by value, so 0 is a
   proper way to say a declaration is missing. */
#define HAVE_DECL_INT32_MAX 1
#define HAVE_DECL_INT32_MIN 1
#define HAVE_DECL_INT64_MAX 1
#define HAVE_DECL_INT64_MIN 1
#define HAVE_DECL_INTMAX_MAX 1
#define HAVE_DECL_INTMAX_MIN 1
#define HAVE_DECL_SIZE_MAX 1
#define HAVE_DECL_SSIZE_MAX 1
#define HAVE_DECL_STRERROR_R 1
#define HAVE_DECL_UINT32_MAX 1
#define HAVE_DECL_UINT64_MAX 1
#define HAVE_DECL_UINTMAX_MAX 1
#define HAVE_DIRENT_H 1
#define HAVE_DIRFD 1
#define HAVE_DLFCN_H 1
#define HAVE_EILSEQ 1
#define HAVE_ERRNO_H 1
#define HAVE_FCHDIR 1
#define HAVE_FCHMOD 1
#define HAVE_FCHOWN 1
#define HAVE_FCNTL 1
#define HAVE_FCNTL_H 1
#define HAVE_FDOPENDIR 1
/* A 1 promises only that the call compiles and links. Emscripten has no processes to create, so
   fork fails at run time. */
#define HAVE_FORK 1
/* fseek takes a long, which is 4 bytes here and ends at 2147483647. fseeko takes an off_t, 8 bytes
   in emscripten's libc, so it can go past 2 GiB. */
#define HAVE_FSEEKO 1
#define HAVE_FSTAT 1
#define HAVE_FSTATAT 1
#define HAVE_FSTATFS 1
#define HAVE_FSTATVFS 1
#define HAVE_FTRUNCATE 1
#define HAVE_FUTIMENS 1
#define HAVE_FUTIMES 1
#define HAVE_FUTIMESAT 1
#define HAVE_GETEUID 1
#define HAVE_GETGRGID_R 1
#define HAVE_GETGRNAM_R 1
#define HAVE_GETPID 1
#define HAVE_GETPWNAM_R 1
#define HAVE_GETPWUID_R 1
#define HAVE_GMTIME_R 1
#define HAVE_GRP_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_LANGINFO_H 1
#define HAVE_LCHMOD 1
#define HAVE_LCHOWN 1
#define HAVE_LIMITS_H 1
#define HAVE_LINK 1
#define HAVE_LINKAT 1
#define HAVE_LOCALE_H 1
#define HAVE_LOCALTIME_R 1
#define HAVE_LSTAT 1
#define HAVE_LUTIMES 1
#define HAVE_MBRTOWC 1
#define HAVE_MEMMOVE 1
#define HAVE_MEMORY_H 1
#define HAVE_MKDIR 1
#define HAVE_MKFIFO 1
#define HAVE_MKNOD 1
#define HAVE_MKSTEMP 1
#define HAVE_NL_LANGINFO 1
#define HAVE_OPENAT 1
#define HAVE_PATHS_H 1
#define HAVE_PIPE 1
#define HAVE_POLL 1
#define HAVE_POLL_H 1
#define HAVE_POSIX_SPAWNP 1
#define HAVE_PTHREAD_H 1
#define HAVE_PWD_H 1
#define HAVE_READDIR_R 1
#define HAVE_READLINK 1
#define HAVE_READLINKAT 1
#define HAVE_REGEX_H 1
#define HAVE_SELECT 1
#define HAVE_SETENV 1
#define HAVE_SETLOCALE 1
#define HAVE_SIGACTION 1
#define HAVE_SIGNAL_H 1
#define HAVE_SPAWN_H 1
#define HAVE_STATFS 1
#define HAVE_STATVFS 1
#define HAVE_STDARG_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRCHR 1
#define HAVE_STRNLEN 1
#define HAVE_STRDUP 1
#define HAVE_STRERROR 1
/* STRERROR_R_CHAR_P is left undefined, which by Autoconf custom marks the strerror_r that returns
   an int and fills the caller's buffer. */
#define HAVE_STRERROR_R 1
#define HAVE_STRFTIME 1
#define HAVE_STRINGS_H 1
#define HAVE_STRING_H 1
#define HAVE_STRRCHR 1
#define HAVE_STRUCT_STAT_ST_BLKSIZE 1
#define HAVE_STRUCT_STAT_ST_MTIM_TV_NSEC 1
#define HAVE_STRUCT_TM_TM_GMTOFF 1
#define HAVE_SYMLINK 1
#define HAVE_SYS_IOCTL_H 1
#define HAVE_SYS_MOUNT_H 1
#define HAVE_SYS_PARAM_H 1
#define HAVE_SYS_POLL_H 1
#define HAVE_SYS_SELECT_H 1
#define HAVE_SYS_STATFS_H 1
#define HAVE_SYS_STATVFS_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_SYSMACROS_H 1
#define HAVE_SYS_TIME_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_SYS_UTSNAME_H 1
#define HAVE_SYS_VFS_H 1
#define HAVE_SYS_WAIT_H 1
/* This announces the header alone; no macro here claims the functions that read or write extended
   attributes. */
#define HAVE_SYS_XATTR_H 1
/* timegm takes broken-down time as UTC, whereas mktime would apply the local zone. */
#define HAVE_TIMEGM 1
#define HAVE_TIME_H 1
#define HAVE_TZSET 1
#define HAVE_UNISTD_H 1
#define HAVE_UNLINKAT 1
#define HAVE_UNSETENV 1
#define HAVE_UTIME 1
#define HAVE_UTIMENSAT 1
#define HAVE_UTIMES 1
#define HAVE_UTIME_H 1
#define HAVE_VFORK 1
#define HAVE_VPRINTF 1
#define HAVE_WCHAR_H 1
#define HAVE_WCHAR_T 1
#define HAVE_WCRTOMB 1
#define HAVE_WCSCMP 1
#define HAVE_WCSCPY 1
#define HAVE_WCSLEN 1
#define HAVE_WCTOMB 1
#define HAVE_WCTYPE_H 1
#define HAVE_WMEMCMP 1
#define HAVE_WMEMCPY 1
#define HAVE_WMEMMOVE 1
#define HAVE_WORKING_FS_IOC_GETFLAGS 1
#define ICONV_CONST 
/* The digits are major * 1000000 + minor * 1000 + revision: 3000000 + 6000 + 2 gives 3006002.
   Change it together with both "3.6.2" strings below. */
#define LIBARCHIVE_VERSION_NUMBER "3006002"
#define LIBARCHIVE_VERSION_STRING "3.6.2"
/* major, minor and makedev come from sys/sysmacros.h, so this relies on HAVE_SYS_SYSMACROS_H
   above. */
#define MAJOR_IN_SYSMACROS 1
/* Four bytes hold any Unicode code point in one wchar_t, so U+1F600 needs no surrogate pair. */
#define SIZEOF_WCHAR_T 4
#define TIME_WITH_SYS_TIME 1
#define SAFE_TO_DEFINE_EXTENSIONS 1
#define VERSION "3.6.2"
#endif
