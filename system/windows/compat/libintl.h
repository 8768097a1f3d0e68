/* Messages are not translated: the text passes through unchanged. */
#ifndef KEL_WINDOWS_LIBINTL_H
#define KEL_WINDOWS_LIBINTL_H

#define dgettext(domain, text) ((void)(domain), (const char *)(text))

#endif
