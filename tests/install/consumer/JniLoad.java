// A Java program of someone else's that loads the installed library as the application does:
// JniUtils calls System.loadLibrary("trelagent"), and no library path is given, so the JVM must find
// it in its own search path (Debian's has /usr/lib/<multiarch>/jni). Prints jniCheckBean(1), the
// LCCM version the library supports: 2.
import com.trel.android.agent.JniUtils;

public final class JniLoad {
  public static void main(String[] args) {
    System.out.println(JniUtils.jniCheckBean(1));
  }
}
