// The bridge's text conversions between Java strings and the toolkit's text. Each runs
// in the calling Java thread, raises no Java exception (one a JNI call raises is
// cleared) and leaves no local reference behind but the string it returns.
#pragma once

#include "VEKCstring.h"

#include <jni.h>

// A Java string as wide text, read as UTF-16 with each surrogate pair made one
// character. Null, and text holding U+0000 or an unpaired surrogate, give empty text.
CString JstringToWindows(JNIEnv* env, jstring text);

// Wide text as a new Java string; null for empty text or when the JVM cannot make it.
jstring WindowsToJstring(JNIEnv* env, LPCTSTR text);

// The toolkit's narrow text as a new Java string of its bytes decoded as UTF-8; null
// when the JVM cannot make it.
jstring stoJstring(JNIEnv* env, const char* text);
