/* Loads Brisolent.dll as a Windows program does, finding every function by
   ordinal, writes the scenario set into a directory for comparison with the
   Linux library's, and checks what only Windows shows: the export table as
   the loader sees it, the calling convention, the unshared delete-on-close
   temporary file, path limits, and unloading.

     brisolent_wincheck DLL DIRECTORY
     brisolent_wincheck --second-stream DLL   (run by the check itself) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scenarios.h"

#if defined(_WIN64)
#define ARCH "win64"
#else
#define ARCH "win32"
#endif

static int g_passed, g_failed;

/* Returns its condition so a caller can stop early with `if (!Check(...)) return;`. The colon and
   the detail are printed only when the detail is not null. */
static int Check(int condition, const char* what, const char* detail) {
    if (condition) {
        ++g_passed;
    } else {
        ++g_failed;
        printf("FAIL %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    }
    return condition;
}

typedef void (*AnyFunction)(void);

/* MAKEINTRESOURCEA turns the ordinal into a pointer whose high part is zero, and GetProcAddress
   treats such a value as an ordinal rather than a name. */
static AnyFunction ByOrdinal(HMODULE module, int ordinal) {
    return (AnyFunction)GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

static AnyFunction ByName(HMODULE module, const char* name) {
    return (AnyFunction)GetProcAddress(module, name);
}

/* Ordinals 1 to 6 fill the stream functions in the order the struct declares them. An export that
   cannot be found leaves a null pointer in `api`. NULL is returned only when LoadLibraryA itself
   fails, so CheckExports must pass before anything calls through `api`. CheckUnload calls this
   again after a reload, because every pointer taken before FreeLibrary points into the unloaded
   image. */
static HMODULE Load(const char* dll, BrisolentApi* api) {
    HMODULE module = LoadLibraryA(dll);
    if (module == NULL) return NULL;
    api->BeginStream = (int32_t(BRISOLENT_CALL*)(const BITMAPINFOHEADER*, int32_t))ByOrdinal(module, 1);
    api->WriteLoopExtension = (int32_t(BRISOLENT_CALL*)(void))ByOrdinal(module, 2);
    api->AddFrame =
        (int32_t(BRISOLENT_CALL*)(const BITMAPINFOHEADER*, const void*, const FrameOptions*))ByOrdinal(module, 3);
    api->EndStream = (int32_t(BRISOLENT_CALL*)(void))ByOrdinal(module, 4);
    api->SaveStream = (int32_t(BRISOLENT_CALL*)(const char*))ByOrdinal(module, 5);
    api->GetStreamError = (const char*(BRISOLENT_CALL*)(void))ByOrdinal(module, 6);
    /* The encoder object by name. */
    api->brisolent_new =
        (int(BRISOLENT_CALL*)(const brisolent_config*, brisolent_encoder**))ByName(module, "brisolent_new");
    api->brisolent_add_frame =
        (int(BRISOLENT_CALL*)(brisolent_encoder*, const brisolent_frame*))ByName(module, "brisolent_add_frame");
    api->brisolent_finish = (int(BRISOLENT_CALL*)(brisolent_encoder*))ByName(module, "brisolent_finish");
    api->brisolent_free = (void(BRISOLENT_CALL*)(brisolent_encoder*))ByName(module, "brisolent_free");
    api->brisolent_error =
        (const char*(BRISOLENT_CALL*)(const brisolent_encoder*))ByName(module, "brisolent_error");
    api->brisolent_strerror = (const char*(BRISOLENT_CALL*)(int))ByName(module, "brisolent_strerror");
    return module;
}

/* GetTempPathA takes its directory from TMP, then TEMP, and ends it with a backslash, so the file
   name is appended directly. CheckPaths relies on this when it changes those variables. */
static void TemporaryFileName(char* out, size_t capacity) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    snprintf(out, capacity, "%sBrisolent.tmp", dir);
}

static int Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

/* The order matters: CheckExports expects entry i to be exported as ordinal i + 7, so
   brisolent_new is 7 and brisolent_strerror is 12. */
static const char* const kEncoderNames[] = {"brisolent_new",  "brisolent_add_frame", "brisolent_finish",
                                            "brisolent_free", "brisolent_error",     "brisolent_strerror"};

/* Twelve ordinals must exist, and ordinal 13 must not. The six encoder names must resolve to the
   same addresses as ordinals 7 to 12. The stream functions must be reachable by ordinal only,
   under both their plain names and their __stdcall-decorated forms. In a decorated form the suffix
   counts argument bytes, so BeginStream's two 4-byte arguments give BeginStream@8. */
static void CheckExports(HMODULE module) {
    static const char* const kNames[] = {
        "BeginStream", "WriteLoopExtension", "AddFrame", "EndStream", "SaveStream", "GetStreamError",
        "BeginStream@8", "_BeginStream@8", "SaveStream@4", "GetStreamError@0", "brisolent_new@8",
    };
    char what[64];
    for (int ordinal = 1; ordinal <= 12; ++ordinal) {
        snprintf(what, sizeof what, "ordinal %d is exported", ordinal);
        Check(ByOrdinal(module, ordinal) != NULL, what, NULL);
    }
    Check(ByOrdinal(module, 13) == NULL, "no ordinal 13", NULL);
    for (int i = 0; i < 6; ++i) {
        snprintf(what, sizeof what, "%s is ordinal %d", kEncoderNames[i], i + 7);
        Check(ByName(module, kEncoderNames[i]) != NULL && ByName(module, kEncoderNames[i]) == ByOrdinal(module, i + 7),
              what, NULL);
    }
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        snprintf(what, sizeof what, "no export named %s", kNames[i]);
        Check(GetProcAddress(module, kNames[i]) == NULL, what, NULL);
    }
}

#if defined(__i386__)
/* Calls `function` with `count` zero arguments on a 16-byte aligned stack
   and returns how many bytes of them the callee left there: 0 when it
   removed its own arguments (__stdcall), 4 * count when it did not. */
static unsigned BytesLeftOnStack(AnyFunction function, unsigned count) {
    /* `pad` keeps the stack 16-byte aligned at the call once `count` words are pushed. With count
       3, the pushes take 12 bytes and pad is (16 - 12) % 16 = 4, giving 16. With count 0 or 4, pad
       is 0. */
    unsigned pad = (16 - count * 4 % 16) % 16, left, saved;
    /* ESI keeps the caller's stack pointer and EDI marks the stack just before the pushes. After
       the call, EDI minus ESP is what the callee left behind. JECXZ skips the loop for zero
       arguments, because LOOP would otherwise wrap ECX around. ECX and EDX are declared as outputs
       because the callee may change them. EBX, ESI and EDI are preserved under both conventions,
       so they still hold their values after the call. */
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %%edx, %%esp\n\t"
        "movl %%esp, %%edi\n\t"
        "jecxz 2f\n"
        "1:\n\t"
        "pushl $0\n\t"
        "loop 1b\n"
        "2:\n\t"
        "call *%%ebx\n\t"
        "subl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=&D"(left), "=&S"(saved), "+c"(count), "+d"(pad)
        : "b"(function)
        : "eax", "memory", "cc");
    (void)saved;
    return left;
}

static void CheckCallingConvention(HMODULE module) {
    /* With null arguments and no stream open every function refuses and
       touches nothing. */
    static const unsigned kArguments[] = {2, 0, 3, 0, 1, 0, 2, 2, 1, 1, 1, 1};
    char what[64];
    for (int ordinal = 1; ordinal <= 12; ++ordinal) {
        snprintf(what, sizeof what, "ordinal %d removes its %u argument bytes", ordinal, kArguments[ordinal - 1] * 4);
        Check(BytesLeftOnStack(ByOrdinal(module, ordinal), kArguments[ordinal - 1]) == 0, what, NULL);
    }
}
#endif

/* A small 8-bit picture whose stream, with a global table and no frame, is
   14 + 768 bytes. */
static BITMAPINFOHEADER* g_header;

/* `g_header` must already be set by main. The second argument requests a global colour table. The
   checks treat 1 as success and 0 as refusal. */
static int Begin(const BrisolentApi* api) { return api->BeginStream(g_header, 1); }

/* Starts this same program with --second-stream, so that another process loads the DLL while this
   one holds a stream open. The child exits with 0 when its BeginStream was refused, 1 when it
   succeeded and 2 when loading failed. This function returns -1 when the child cannot start; the
   caller treats any value other than 0 as a failure. */
static int RunSecondStream(const char* self, const char* dll) {
    char command[2 * MAX_PATH + 64];
    snprintf(command, sizeof command, "\"%s\" --second-stream \"%s\"", self, dll);
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return -1;
    DWORD code = 99;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 98);
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return (int)code;
}

static void CheckTemporaryFile(const BrisolentApi* api, const char* self, const char* dll, const char* out) {
    char temporary[MAX_PATH + 32], path[MAX_PATH];
    TemporaryFileName(temporary, sizeof temporary);

    /* Every later step assumes this stream is open, so the check stops here if BeginStream fails. */
    if (!Check(Begin(api) == 1, "BeginStream", api->GetStreamError())) return;
    Check(Exists(temporary), "Brisolent.tmp is in the temporary directory while a stream is open", temporary);
    /* The open asks for every share mode, so only the library's own unshared handle can refuse it
       with ERROR_SHARING_VIOLATION. */
    HANDLE other = CreateFileA(temporary, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, 0, NULL);
    Check(other == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION,
          "nothing else can open the temporary file", NULL);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    Check(RunSecondStream(self, dll) == 0, "BeginStream in another process fails while a stream is open", NULL);
    /* The stream opened above stays open through this refused call and is ended just below. */
    Check(Begin(api) == 0, "a second BeginStream in this process fails", NULL);

    snprintf(path, sizeof path, "%s/check-saved.gif", out);
    Check(api->EndStream() == 1 && api->SaveStream(path) == 1, "SaveStream", api->GetStreamError());
    Check(!Exists(temporary), "the temporary file is gone after SaveStream", NULL);
    WIN32_FILE_ATTRIBUTE_DATA saved;
    /* Only nFileSizeLow is compared, because the expected file is a few hundred bytes. */
    Check(GetFileAttributesExA(path, GetFileExInfoStandard, &saved) && saved.nFileSizeLow == 14 + 768,
          "the saved stream has the signature, screen, global table and trailer", NULL);

    /* Saving over an existing file replaces it whole, through a new file
       built beside it that is gone afterwards; a device is written through. */
    char pattern[MAX_PATH + 32];
    snprintf(path, sizeof path, "%s/check-replaced.gif", out);
    /* A 5000-byte file is larger than the 782-byte stream, so a save that wrote over it in place
       without truncating would leave the size at 5000. */
    FILE* old = fopen(path, "wb");
    if (old != NULL) {
        for (int i = 0; i < 5000; ++i) fputc('x', old);
        fclose(old);
    }
    Check(Begin(api) == 1 && api->EndStream() == 1 && api->SaveStream(path) == 1, "SaveStream over a file",
          api->GetStreamError());
    Check(GetFileAttributesExA(path, GetFileExInfoStandard, &saved) && saved.nFileSizeLow == 14 + 768,
          "the old file is replaced whole", NULL);
    snprintf(pattern, sizeof pattern, "%s/.check-replaced.gif.*", out);
    WIN32_FIND_DATAA found;
    /* Zeroing `found` makes the failure detail an empty name when the search finds nothing. */
    memset(&found, 0, sizeof found);
    HANDLE search = FindFirstFileA(pattern, &found);
    Check(search == INVALID_HANDLE_VALUE, "no new file is left beside the destination", found.cFileName);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    /* NUL is the Windows null device; a save to it must succeed by writing through it, not by
       replacing it. */
    Check(Begin(api) == 1 && api->EndStream() == 1 && api->SaveStream("NUL") == 1, "SaveStream to NUL",
          api->GetStreamError());

    /* No EndStream comes first, so this checks that an open, unended stream can be discarded. */
    Check(Begin(api) == 1 && api->SaveStream(NULL) == 1, "SaveStream(NULL) discards the stream", NULL);
    Check(!Exists(temporary), "the temporary file is gone after SaveStream(NULL)", NULL);
    /* This reads the message after the successful SaveStream(NULL) just above, so it must stay
       directly after that call. */
    Check(api->GetStreamError()[0] == '\0', "GetStreamError is empty after a success", NULL);
}

/* Each refused save or begin must still leave no Brisolent.tmp behind. */
static void CheckPaths(const BrisolentApi* api, const char* out) {
    char temporary[MAX_PATH + 32], path[400];
    TemporaryFileName(temporary, sizeof temporary);

    snprintf(path, sizeof path, "%s/no-such-directory/x.gif", out);
    Check(Begin(api) == 1 && api->EndStream() == 1, "BeginStream", api->GetStreamError());
    Check(api->SaveStream(path) == 0, "SaveStream into a missing directory gives 0", NULL);
    Check(api->GetStreamError()[0] != '\0', "and says why", NULL);
    Check(!Exists(temporary), "and the temporary file is gone", NULL);
    printf("     missing directory: %s\n", api->GetStreamError());

    /* A name that does not fit in 260 bytes. */
    memset(path, 'n', 300);
    path[300] = '\0';
    Check(Begin(api) == 1 && api->EndStream() == 1, "BeginStream", api->GetStreamError());
    Check(api->SaveStream(path) == 0 && api->GetStreamError()[0] != '\0', "a 300-byte path is refused", NULL);
    Check(!Exists(temporary), "and the temporary file is gone", NULL);

    /* A temporary directory too long for "Brisolent.tmp" to follow it
       within 260 bytes. */
    char tmp[MAX_PATH], tempVar[MAX_PATH], longDir[256];
    /* A return of 0 means the variable was unset. The restore below then deletes the variable
       again instead of setting it to an empty value. */
    DWORD hadTmp = GetEnvironmentVariableA("TMP", tmp, sizeof tmp);
    DWORD hadTemp = GetEnvironmentVariableA("TEMP", tempVar, sizeof tempVar);
    /* "C:\" followed by 250 zero-padded digits is 253 characters. GetTempPathA adds a backslash,
       making 254, and "Brisolent.tmp" adds 13 more, giving 267, which is past 260. */
    snprintf(longDir, sizeof longDir, "C:\\%0250d", 0);
    SetEnvironmentVariableA("TMP", longDir);
    SetEnvironmentVariableA("TEMP", longDir);
    Check(Begin(api) == 0 && api->GetStreamError()[0] != '\0',
          "BeginStream refuses a temporary directory with no room for the name", api->GetStreamError());
    /* The message may quote the long directory, so only its first 60 characters are printed. */
    printf("     long temporary directory: %.60s...\n", api->GetStreamError());
    SetEnvironmentVariableA("TMP", hadTmp ? tmp : NULL);
    SetEnvironmentVariableA("TEMP", hadTemp ? tempVar : NULL);
}

/* Checks that unloading with a stream open removes the temporary file, and that a fresh load can
   then run a full stream. The GetModuleHandleA test passes only if this program held the single
   reference to the DLL. */
static void CheckUnload(const char* dll, BrisolentApi* api, HMODULE module) {
    char temporary[MAX_PATH + 32];
    TemporaryFileName(temporary, sizeof temporary);
    Check(Begin(api) == 1 && Exists(temporary), "BeginStream before unloading", api->GetStreamError());
    Check(FreeLibrary(module) != 0, "FreeLibrary", NULL);
    Check(GetModuleHandleA("Brisolent.dll") == NULL, "the library is unloaded", NULL);
    Check(!Exists(temporary), "unloading ends the open stream and its temporary file", NULL);

    module = Load(dll, api);
    if (!Check(module != NULL, "the library loads again", NULL)) return;
    Check(Begin(api) == 1 && api->EndStream() == 1 && api->SaveStream(NULL) == 1, "a stream after reloading",
          api->GetStreamError());
    Check(FreeLibrary(module) != 0, "FreeLibrary", NULL);
}

int main(int argc, char** argv) {
    BrisolentApi api;
    /* The child mode is tested before the usage check, because it also has three arguments. */
    if (argc == 3 && strcmp(argv[1], "--second-stream") == 0) {
        const void* rows;
        g_header = MakePicture(8, 16, 8, 1, &rows);
        if (Load(argv[2], &api) == NULL || g_header == NULL) return 2;
        /* Exiting with 1 tells the parent that the cross-process lock did not hold; either way,
           process exit releases the stream. */
        if (Begin(&api) != 0) return 1;
        printf("     second process: %s\n", api.GetStreamError());
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: %s DLL DIRECTORY\n", argv[0]);
        return 2;
    }
    /* Unbuffered output keeps this process's lines in order with the child's, which prints to the
       same console. */
    setvbuf(stdout, NULL, _IONBF, 0);
    const char* dll = argv[1];
    const char* out = argv[2];
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof self);
    const void* rows;
    g_header = MakePicture(8, 16, 8, 1, &rows);

    HMODULE module = Load(dll, &api);
    if (!Check(module != NULL && g_header != NULL, "LoadLibraryA", dll)) return 1;
    CheckExports(module);
    /* The calls below go through pointers from Load, so they run only if every export was found; a
       null pointer would crash. */
    if (g_failed == 0) {
#if defined(__i386__)
        CheckCallingConvention(module);
#endif
        for (int i = 0; i < ScenarioCount(); ++i) Check(WriteScenario(&api, i, out), ScenarioName(i), NULL);
        for (int i = 0; i < EncoderScenarioCount(); ++i) {
            Check(WriteEncoderScenario(&api, i, out), EncoderScenarioName(i), NULL);
        }
        CheckTemporaryFile(&api, self, dll, out);
        CheckPaths(&api, out);
        /* This runs last because it frees `module`; main does not free it again. */
        CheckUnload(dll, &api, module);
    }
    free(g_header);
    printf("%s: %d passed, %d failed\n", ARCH, g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
