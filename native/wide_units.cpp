// The C library's wide string functions over 16-bit units, for the native
// programs, whose wchar_t is 16 bits as on Windows (-fshort-wchar). The C
// library's own read and write 32-bit units and would silently corrupt
// UTF-16 texts; these definitions in the program come before the C
// library's, so every call reaches them: the library's own (wcsnlen,
// wmemcpy, wcscmp), those of the C++ runtime's std::wstring, which is
// compiled here (native/CMakeLists.txt), and GoogleTest's wide comparisons
// (wcsstr, wcscasecmp).
//
// No C header is included: <wchar.h> declares some of these with C++
// overloads that these C definitions would clash with.

using size_type = decltype(sizeof 0);

extern "C" {

size_type wcslen(const wchar_t* text);
size_type wcsnlen(const wchar_t* text, size_type most);
int wcscmp(const wchar_t* a, const wchar_t* b);
int wcsncmp(const wchar_t* a, const wchar_t* b, size_type most);
wchar_t* wcschr(const wchar_t* text, wchar_t unit);
wchar_t* wcsrchr(const wchar_t* text, wchar_t unit);
wchar_t* wcscpy(wchar_t* target, const wchar_t* source);
wchar_t* wcsncpy(wchar_t* target, const wchar_t* source, size_type most);
wchar_t* wmemcpy(wchar_t* target, const wchar_t* source, size_type count);
wchar_t* wmemmove(wchar_t* target, const wchar_t* source, size_type count);
wchar_t* wmemset(wchar_t* target, wchar_t unit, size_type count);
int wmemcmp(const wchar_t* a, const wchar_t* b, size_type count);
wchar_t* wmemchr(const wchar_t* text, wchar_t unit, size_type count);
wchar_t* wcsstr(const wchar_t* text, const wchar_t* part);
int wcscasecmp(const wchar_t* a, const wchar_t* b);

size_type wcslen(const wchar_t* text) {
    size_type length = 0;
    while (text[length] != L'\0')
        ++length;
    return length;
}

size_type wcsnlen(const wchar_t* text, size_type most) {
    size_type length = 0;
    while (length < most && text[length] != L'\0')
        ++length;
    return length;
}

// Units compare as unsigned 16-bit values, as on Windows.
int wcscmp(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == L'\0')
            return 0;
    }
}

int wcsncmp(const wchar_t* a, const wchar_t* b, size_type most) {
    for (; most != 0; --most, ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == L'\0')
            return 0;
    }
    return 0;
}

wchar_t* wcschr(const wchar_t* text, wchar_t unit) {
    for (;; ++text) {
        if (*text == unit)
            return const_cast<wchar_t*>(text);
        if (*text == L'\0')
            return nullptr;
    }
}

wchar_t* wcsrchr(const wchar_t* text, wchar_t unit) {
    const wchar_t* found = nullptr;
    for (;; ++text) {
        if (*text == unit)
            found = text;
        if (*text == L'\0')
            return const_cast<wchar_t*>(found);
    }
}

wchar_t* wcscpy(wchar_t* target, const wchar_t* source) {
    wchar_t* out = target;
    while ((*out++ = *source++) != L'\0') {
    }
    return target;
}

wchar_t* wcsncpy(wchar_t* target, const wchar_t* source, size_type most) {
    size_type i = 0;
    for (; i < most && source[i] != L'\0'; ++i)
        target[i] = source[i];
    for (; i < most; ++i)
        target[i] = L'\0';
    return target;
}

wchar_t* wmemcpy(wchar_t* target, const wchar_t* source, size_type count) {
    return static_cast<wchar_t*>(__builtin_memcpy(target, source, count * sizeof(wchar_t)));
}

wchar_t* wmemmove(wchar_t* target, const wchar_t* source, size_type count) {
    return static_cast<wchar_t*>(__builtin_memmove(target, source, count * sizeof(wchar_t)));
}

wchar_t* wmemset(wchar_t* target, wchar_t unit, size_type count) {
    for (size_type i = 0; i < count; ++i)
        target[i] = unit;
    return target;
}

int wmemcmp(const wchar_t* a, const wchar_t* b, size_type count) {
    for (size_type i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

wchar_t* wmemchr(const wchar_t* text, wchar_t unit, size_type count) {
    for (size_type i = 0; i < count; ++i) {
        if (text[i] == unit)
            return const_cast<wchar_t*>(text + i);
    }
    return nullptr;
}

wchar_t* wcsstr(const wchar_t* text, const wchar_t* part) {
    const size_type part_length = wcslen(part);
    for (;; ++text) {
        if (wcsncmp(text, part, part_length) == 0)
            return const_cast<wchar_t*>(text);
        if (*text == L'\0')
            return nullptr;
    }
}

// Folds ASCII letters only: the C library's folding of other units would
// take them for 32-bit code points, and nothing here compares those without
// regard to case.
int wcscasecmp(const wchar_t* a, const wchar_t* b) {
    const auto folded = [](wchar_t unit) {
        return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
    };
    for (;; ++a, ++b) {
        const wchar_t x = folded(*a);
        const wchar_t y = folded(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == L'\0')
            return 0;
    }
}

} // extern "C"
