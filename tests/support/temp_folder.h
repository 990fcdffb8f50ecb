// A fresh folder under TMPDIR (/tmp when unset) for the files of a test,
// removed with everything in it when the object goes. NWR_KEEP_TEMP=1 in
// the environment keeps it, and says where, to look at after a failure.
#pragma once

#include <string>

class TempFolder {
 public:
  // prefix names the folder (prefix-XXXXXX); a folder that cannot be made
  // fails the current test and leaves Path() empty. base, when given, is
  // where it goes instead of TMPDIR (for a test that needs a short path:
  // one shown whole on a screen row, a socket's).
  explicit TempFolder(const std::string& prefix = "nwr", const std::string& base = "");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool Made() const { return !path_.empty(); }
  // The folder, without symbolic links (so paths compare with what the
  // program shows).
  const std::string& Path() const { return path_; }
  // A path inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // A file in the folder with bytes in it; its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};
