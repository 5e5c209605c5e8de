// Writes Little CMS's built-in sRGB profile to the file named on the command line: the
// default profile the player converts embedded colour profiles to.
#include <lcms2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: srgbprofile OUT.icm\n");
    return 2;
  }
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  const bool saved = profile && cmsSaveProfileToFile(profile, argv[1]);
  if (profile) cmsCloseProfile(profile);
  if (!saved) {
    std::fprintf(stderr, "srgbprofile: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
