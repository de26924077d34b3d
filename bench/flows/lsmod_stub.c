// Benchmark-only stand-in for lsmod: one small static program that prints a
// module list with the IPMI modules, as the real lsmod is one program that
// prints /proc/modules. The e2e stub (a shell script that also records its
// call) costs two extra process starts each time, nine times an update.
#include <stdio.h>

int main(void)
{
    fputs("Module                  Size  Used by\n"
          "ipmi_si                73728  0\n"
          "ipmi_devintf           20480  0\n"
          "ipmi_msghandler        77824  2 ipmi_devintf,ipmi_si\n",
          stdout);
    return 0;
}
