# The JDK that builds and tests the Java bridge: Debian's JDK 17, whatever `java` comes
# first in PATH. VEK_JDK_HOME names another one.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE vek_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
set(VEK_JDK_HOME "/usr/lib/jvm/java-17-openjdk-${vek_deb_arch}" CACHE PATH "JDK of the Java bridge")
# FindJava and FindJNI search JAVA_HOME before PATH.
set(JAVA_HOME ${VEK_JDK_HOME})
find_package(Java 17 EXACT REQUIRED COMPONENTS Runtime Development)
# Headers only: the bridge is loaded by a running JVM and links none of its libraries.
find_package(JNI REQUIRED COMPONENTS JVM)
include(UseJava)
