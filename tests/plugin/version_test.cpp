// <proxy_korvex/version.h> and the DLL's version resource give one version:
// the version a host compiles against is the one that it loads and that
// Explorer's properties of the file show.

#include "support/loaded_library.h"

#include <proxy_korvex/version.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <winver.h>

#include <string>
#include <vector>

namespace {

// The whole version resource of `file`, empty when it has none.
std::vector<unsigned char> version_resource(const std::wstring& file) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<unsigned char> data(size);
    // The size is tested first, so nothing is read when the file has no resource. A failed read
    // empties the buffer too, leaving callers one condition to test.
    if (size == 0 || ::GetFileVersionInfoW(file.c_str(), 0, size, data.data()) == FALSE)
        data.clear();
    return data;
}

// The result points into `resource` and is valid only while that vector lives unchanged; it is
// null when the block is absent or too short.
const VS_FIXEDFILEINFO* fixed_info(std::vector<unsigned char>& resource) {
    void* value = nullptr;
    UINT length = 0;
    if (resource.empty() || ::VerQueryValueW(resource.data(), L"\\", &value, &length) == FALSE ||
        length < sizeof(VS_FIXEDFILEINFO))
        return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
}

// A value of the resource's US English (Unicode) string table.
std::wstring string_value(std::vector<unsigned char>& resource, const std::wstring& name) {
    // 040904B0 is the language 0x0409 followed by the code page 0x04B0 (1200, UTF-16).
    const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
    void* value = nullptr;
    UINT length = 0;
    // A missing value comes back as a text that no version equals, so the comparison fails
    // readably instead of reading through a null pointer.
    if (resource.empty() ||
        ::VerQueryValueW(resource.data(), path.c_str(), &value, &length) == FALSE)
        return L"<missing>";
    return static_cast<const wchar_t*>(value);
}

std::wstring widened(const char* text) {
    // Each char becomes one wchar_t with no code page conversion, which is right for ASCII text
    // only.
    return {text, text + std::char_traits<char>::length(text)};
}

class VersionResource : public ::testing::Test {
protected:
    std::vector<unsigned char> resource =
        version_resource((pk_test::program_folder() / L"proxy_korvex.dll").wstring());
};

TEST_F(VersionResource, NumbersAreTheHeaders) {
    const VS_FIXEDFILEINFO* info = fixed_info(resource);
    ASSERT_NE(info, nullptr) << "proxy_korvex.dll has no version resource";
    // Two 16-bit numbers share each DWORD: 2.5 gives 0x00020005.
    const DWORD high = (DWORD{PROXY_KORVEX_VERSION_MAJOR} << 16) | PROXY_KORVEX_VERSION_MINOR;
    // The patch takes the high half and the low half is zero, so a nonzero fourth number in the
    // resource fails the test.
    const DWORD low = DWORD{PROXY_KORVEX_VERSION_PATCH} << 16;
    EXPECT_EQ(info->dwFileVersionMS, high);
    EXPECT_EQ(info->dwFileVersionLS, low);
    EXPECT_EQ(info->dwProductVersionMS, high);
    EXPECT_EQ(info->dwProductVersionLS, low);
}

TEST_F(VersionResource, TextsAreTheHeadersString) {
    for (const wchar_t* name : {L"FileVersion", L"ProductVersion"})
        EXPECT_EQ(string_value(resource, name), widened(PROXY_KORVEX_VERSION_STRING)) << name;
}

TEST(VersionHeader, StringAndNumbersAgree) {
    const std::string numbers = std::to_string(PROXY_KORVEX_VERSION_MAJOR) + "." +
                                std::to_string(PROXY_KORVEX_VERSION_MINOR) + "." +
                                std::to_string(PROXY_KORVEX_VERSION_PATCH);
    EXPECT_EQ(PROXY_KORVEX_VERSION_STRING, numbers);
    // Two decimal digits each for minor and patch: 1.2.3 gives 10203. From 100 on, either would
    // carry into the number before it.
    EXPECT_EQ(PROXY_KORVEX_VERSION, PROXY_KORVEX_VERSION_MAJOR * 10000 +
                                        PROXY_KORVEX_VERSION_MINOR * 100 +
                                        PROXY_KORVEX_VERSION_PATCH);
}

} // namespace
