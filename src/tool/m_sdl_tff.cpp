// Text rendering through SDL_ttf.
#include "tool/m_sdl_tff.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <cstdio>
#include <mutex>

#include "tool/m_log.h"
#include "tool/m_path.h"

namespace {

// The pipeline thread renders while a back end may open the font again.
std::mutex font_lock;
TTF_Font *text_font = nullptr;
bool ttf_ready = false;

// Frees the calling thread's SDL block as the thread ends.
struct SdlThreadData {
    ~SdlThreadData() { SDL_TLSCleanup(); }
};

} // namespace

void m_sdl_thread_frees_its_data()
{
    thread_local SdlThreadData data;
    (void)data;
}

int InitFont(const char *path, int point_size)
{
    m_sdl_thread_frees_its_data();
    std::lock_guard<std::mutex> lock(font_lock);
    if (!ttf_ready) {
        int r = TTF_Init();
        M_LOGD("ttf_init_state:%d", r);
        ttf_ready = r == 0;
        if (!ttf_ready)
            return -1;
    }
    // The font is read from the checked descriptor, never opened a second time by name.
    FILE *f = path ? m_path_fopen(m_path(path), "rb") : nullptr;
    SDL_RWops *rw = f ? SDL_RWFromFP(f, SDL_TRUE) : nullptr;
    if (f && !rw)
        fclose(f);
    TTF_Font *font = rw ? TTF_OpenFontRW(rw, 1, point_size) : nullptr;
    if (!font) {
        printf("TTF_OpenFont: %s\n", TTF_GetError());
        return -1;
    }
    if (text_font)
        TTF_CloseFont(text_font);
    text_font = font;
    return 0;
}

int RenderUTF8Text(const char *text, int ch2, int ch1, int ch0, int, rgb_bitmap *bitmap, size_t capacity)
{
    if (!text || !bitmap || !bitmap->pixels)
        return -1;
    m_sdl_thread_frees_its_data();
    std::lock_guard<std::mutex> lock(font_lock);
    if (!text_font) {
        printf("RenderUTF8Text: no font\n");
        return -1;
    }
    SDL_Surface *s = TTF_RenderUTF8_Blended(text_font, text, SDL_Color{0, 0, 0, 0});
    if (!s) {
        printf("%s\n", TTF_GetError());
        return -1;
    }
    SDL_Surface *argb = s->format->format == SDL_PIXELFORMAT_ARGB8888 ? s
                                                                        : SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    size_t need = static_cast<size_t>(s->w) * static_cast<size_t>(s->h) * 3;
    if (!argb || need > capacity) {
        if (argb && argb != s)
            SDL_FreeSurface(argb);
        SDL_FreeSurface(s);
        printf("RenderUTF8Text: \"%s\" needs %zu bytes, the bitmap holds %zu\n", text, need, capacity);
        return -1;
    }
    bitmap->width = argb->w;
    bitmap->height = argb->h;
    SDL_LockSurface(argb);
    const auto *src = static_cast<const unsigned char *>(argb->pixels);
    unsigned char *dst = bitmap->pixels;
    for (int y = 0; y < argb->h; y++) {
        const unsigned char *row = src + static_cast<size_t>(y) * static_cast<size_t>(argb->pitch);
        for (int x = 0; x < argb->w; x++) {
            // ARGB8888 lies B, G, R, A in memory: byte 3 is the coverage.
            unsigned char a = row[x * 4 + 3];
            unsigned char *p = dst + (static_cast<size_t>(y) * static_cast<size_t>(argb->w) + static_cast<size_t>(x)) * 3;
            if (ch2)
                p[2] = a;
            if (ch1)
                p[1] = a;
            if (ch0)
                p[0] = a;
        }
    }
    SDL_UnlockSurface(argb);
    if (argb != s)
        SDL_FreeSurface(argb);
    SDL_FreeSurface(s);
    return 0;
}
