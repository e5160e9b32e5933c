// The Win32 file services: Windows's names, the hold on a store's files, a
// map that covers only what the file held when it was made, and the access
// rules a new index takes from the old one.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "FaultyFiles.h"
#include "FileServices.h"
#include "TestFiles.h"

using namespace kvx;

TEST(WindowsPathTest, NamesFollowWindowsPathRules) {
  const std::pair<const char*, const char*> Ext[] = {
      {"C:\\d\\addresses", "C:\\d\\addresses.kvx"},
      {"C:\\d.x\\addresses", "C:\\d.x\\addresses.kvx"},
      {"C:\\d.x/addresses", "C:\\d.x/addresses.kvx"},
      {"C:addresses.kvi", "C:addresses.kvx"},
      {"\\\\server\\share.s\\a", "\\\\server\\share.s\\a.kvx"},
      {"C:\\d\\.addresses", "C:\\d\\.addresses.kvx"},
  };
  for (const auto& [Name, Want] : Ext) EXPECT_EQ(ChangeFileExt(Name, ".kvx"), Want) << Name;

  const std::pair<const char*, const char*> Full[] = {
      {"C:\\a\\b\\..\\c.kvx", "C:\\a\\c.kvx"},
      {"C:/a/./b/c.kvx", "C:\\a\\b\\c.kvx"},
      {"\\\\server\\share\\x\\..\\a.kvx", "\\\\server\\share\\a.kvx"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},  // the literal form is taken as it stands
  };
  for (const auto& [Name, Want] : Full) EXPECT_EQ(ExpandFileName(Name), Want) << Name;

  const std::pair<const char*, const char*> Dirs[] = {
      {"C:\\a\\b.kvx", "C:\\a"}, {"C:\\b.kvx", "C:\\"}, {"C:b.kvx", "C:"}, {"b.kvx", "."}, {"C:/a/b", "C:/a"},
  };
  for (const auto& [Name, Want] : Dirs) EXPECT_EQ(DirectoryOf(Name), Want) << Name;
}

// The names Windows keeps for devices are never opened or made as files,
// in any folder and with any extension.
TEST(WindowsPathTest, DeviceNamesAreRefused) {
  TTempDir Dir;
  TFileServices& Files = SystemFileServices();
  for (const char* Name : {"CON", "nul.kvx", "Aux.KVI", "COM1.kvx", "lpt9", "CONOUT$", "nul .kvx"}) {
    EXPECT_EQ(Files.Open(Dir / Name, TOpenMode::Read), DosError::NotRegularFile) << Name;
    EXPECT_EQ(Files.Create(Dir / Name, TCreateMode::New, kDefaultRights), DosError::NotRegularFile) << Name;
  }
  EXPECT_EQ(Files.Open("\\\\.\\PhysicalDrive0", TOpenMode::Read), DosError::NotRegularFile);
  TKVX Store;
  Store.SetFileName(Dir / "COM2");
  EXPECT_EQ(Store.FileName(), "");
  // Names that only begin like one are files as any other.
  Store.SetFileName(Dir / "CONTACTS");
  EXPECT_NE(Store.FileName(), "");
}

// A store's files are held by a lock, not a share mode: another store is
// refused, while another program may still read them (a backup).
TEST(WindowsHoldTest, AnOpenStoreRefusesStoresButNotReaders) {
  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / "s");
  ASSERT_NE(Store.FileName(), "");
  Store.Add("abc", 3, "k");
  Store.Save();
  EXPECT_EQ(SystemFileServices().Open(Dir / "s.KVX", TOpenMode::Read), DosError::AccessDenied);
  TKVX Second;
  Second.SetFileName(Dir / "s");
  EXPECT_EQ(Second.FileName(), "");

  const std::wstring Wide(Dir.Path().begin(), Dir.Path().end());
  const HANDLE Reader =
      ::CreateFileW((Wide + L"\\s.KVX").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(Reader, INVALID_HANDLE_VALUE);
  char Read[3] = {};
  DWORD Got = 0;
  EXPECT_TRUE(::ReadFile(Reader, Read, 3, &Got, nullptr));
  EXPECT_EQ(std::string(Read, Got), "abc");
  ::CloseHandle(Reader);
  Store.SetFileName("");
  Second.SetFileName(Dir / "s");
  EXPECT_NE(Second.FileName(), "");
}

// Windows maps no more than the file holds: the map says how much it
// covers, and items added after it are read through a new one.
TEST(WindowsMapTest, TheMapCoversWhatTheFileHoldsAndItemsAfterItAreRead) {
  TTempDir Dir;
  WriteFileBytes(Dir / "f", Bytes(5000, 'x'));
  TFileServices& Files = SystemFileServices();
  const int H = Files.Open(Dir / "f", TOpenMode::Read);
  ASSERT_GE(H, 0);
  size_t Length = 1 << 20;
  const void* Map = Files.Map(H, Length);
  ASSERT_NE(Map, nullptr);
  EXPECT_EQ(Length, 5000u);
  EXPECT_EQ(static_cast<const char*>(Map)[4999], 'x');
  Files.Unmap(Map, Length);
  Files.Close(H);

  TKVX Store;
  Store.SetFileName(Dir / "s");
  for (int I = 0; I < 400; ++I) {
    const Bytes Item = ItemBytes(I, 100 + I);
    Store.Add(Item.data(), static_cast<uint16_t>(Item.size()), NumberedKey(I));
    // Every read of an earlier item and of the newest one gives its bytes.
    for (int J : {0, I / 2, I}) {
      ASSERT_TRUE(Store.Find(NumberedKey(J)));
      Bytes Got(Store.ItemSize());
      Store.Get(Got.data());
      ASSERT_EQ(Got, ItemBytes(J, 100 + J)) << I << " " << J;
    }
  }
}

// Names longer than the old limit of 260 characters work as any other.
TEST(WindowsPathTest, LongNamesWork) {
  TTempDir Dir;
  std::string Deep = Dir.Path();
  for (int I = 0; I < 6; ++I) {
    Deep += "\\" + std::string(60, static_cast<char>('a' + I));
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + std::wstring(Deep.begin(), Deep.end())).c_str(), nullptr));
  }
  ASSERT_GT(Deep.size(), 300u);
  {
    TKVX Store;
    Store.SetFileName(Deep + "\\s");
    ASSERT_NE(Store.FileName(), "");
    Store.Add("abc", 3, "k");
  }
  TKVX Store;
  Store.SetFileName(Deep + "\\s");
  ASSERT_TRUE(Store.Find("k"));
  Store.SetFileName("");
  // The folder is removed by its literal name: the C++ library's own calls
  // may not reach past the limit.
  for (const char* Ext : {".KVX", ".KVI"})
    ::DeleteFileW((L"\\\\?\\" + std::wstring(Deep.begin(), Deep.end()) + L"\\s" + std::wstring(Ext, Ext + 4)).c_str());
  for (int I = 0; I < 6; ++I) {
    ::RemoveDirectoryW((L"\\\\?\\" + std::wstring(Deep.begin(), Deep.end())).c_str());
    Deep.resize(Deep.find_last_of('\\'));
  }
}

namespace {

// Whether the DACL of Path is protected (takes nothing from its folder),
// and how many entries it has; false when it cannot be read.
bool ReadDacl(const std::string& Path, bool& Protected, DWORD& Entries) {
  const std::wstring Wide(Path.begin(), Path.end());
  PACL Dacl = nullptr;
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  if (::GetNamedSecurityInfoW(Wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &Dacl, nullptr,
                              &Descriptor) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL Control = 0;
  DWORD Revision = 0;
  ::GetSecurityDescriptorControl(Descriptor, &Control, &Revision);
  Protected = (Control & SE_DACL_PROTECTED) != 0;
  ACL_SIZE_INFORMATION Size{};
  Entries = Dacl && ::GetAclInformation(Dacl, &Size, sizeof Size, AclSizeInformation) ? Size.AceCount : 0;
  ::LocalFree(Descriptor);
  return true;
}

}  // namespace

// An index made private (a protected ACL of one entry: its owner) stays
// private when a save writes it afresh, as its mode bits do on POSIX.
TEST(WindowsRightsTest, TheIndexKeepsItsAccessRulesWhenWrittenAfresh) {
  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / "s");
  Store.Add("abc", 3, "k");
  Store.Save();
  // Full control for this user alone, nothing from the folder.
  HANDLE Token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &Token));
  char UserBuffer[256];
  DWORD Got = 0;
  ASSERT_TRUE(::GetTokenInformation(Token, TokenUser, UserBuffer, sizeof UserBuffer, &Got));
  ::CloseHandle(Token);
  EXPLICIT_ACCESSW Access{};
  Access.grfAccessPermissions = GENERIC_ALL;
  Access.grfAccessMode = SET_ACCESS;
  Access.grfInheritance = NO_INHERITANCE;
  Access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  Access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  Access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(UserBuffer)->User.Sid);
  PACL Private = nullptr;
  ASSERT_EQ(::SetEntriesInAclW(1, &Access, nullptr, &Private), static_cast<DWORD>(ERROR_SUCCESS));
  const std::string Index = Dir / "s.KVI";
  const std::wstring Wide(Index.begin(), Index.end());
  const DWORD Set = ::SetNamedSecurityInfoW(const_cast<LPWSTR>(Wide.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, Private, nullptr);
  ::LocalFree(Private);
  bool Protected = false;
  DWORD Entries = 0;
  if (Set != ERROR_SUCCESS || !ReadDacl(Index, Protected, Entries) || !Protected || Entries != 1)
    GTEST_SKIP() << "this system keeps no access rules (ACLs) on files (Wine does not)";

  Store.Add("def", 3, "l");
  Store.Save();
  ASSERT_TRUE(ReadDacl(Index, Protected, Entries));
  EXPECT_TRUE(Protected) << "the new index takes its folder's rules";
  EXPECT_EQ(Entries, 1u);
}

namespace {

// Opens Path as a scanner would: reading, and letting nobody delete or
// replace it meanwhile.
HANDLE HoldAgainstReplacing(const std::string& Path) {
  const std::wstring Wide(Path.begin(), Path.end());
  return ::CreateFileW(Wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Antivirus scanners and indexers hold a file for a moment: the rename that
// puts a new index in place is tried again meanwhile, and one held for good
// fails the save, the old index whole.
TEST(WindowsRenameTest, AnIndexHeldForAMomentIsReplacedAndOneHeldForGoodIsReported) {
  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "s");
  Store.Add("abc", 3, "k");
  Store.Save();
  const Bytes Before = ReadFileBytes(Dir / "s.KVI");

  // Held for good: the save fails and says why.
  HANDLE Held = HoldAgainstReplacing(Dir / "s.KVI");
  ASSERT_NE(Held, INVALID_HANDLE_VALUE);
  Store.Add("def", 3, "l");
  EXPECT_THROW(Store.Save(), EKVXFileError);
  ::CloseHandle(Held);
  EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), Before);
  EXPECT_EQ(NewIndexFilesIn(Dir.Path()), std::vector<std::string>{});

  // Held when the rename begins, let go 20 ms later: the save goes through.
  HANDLE Brief = INVALID_HANDLE_VALUE;
  HANDLE Release = nullptr;
  Files.BeforeCall = [&](FileCall Call, const std::string&) {
    if (Call != FileCall::Rename || Release) return;
    Brief = HoldAgainstReplacing(Dir / "s.KVI");
    Release = ::CreateThread(
        nullptr, 0,
        [](void* H) -> DWORD {
          ::Sleep(20);
          ::CloseHandle(static_cast<HANDLE>(H));
          return 0;
        },
        Brief, 0, nullptr);
  };
  Store.Save();
  ASSERT_NE(Release, nullptr);
  ASSERT_NE(Brief, INVALID_HANDLE_VALUE);
  ::WaitForSingleObject(Release, INFINITE);
  ::CloseHandle(Release);
  Files.BeforeCall = nullptr;
  Store.SetFileName("");
  TKVX After;
  After.SetFileName(Dir / "s");
  EXPECT_EQ(After.Count(), 2);
}
