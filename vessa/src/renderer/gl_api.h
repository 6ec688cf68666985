/*
 * Declares the renderer's OpenGL function table and an owner for GL object names. One X-macro list
 * drives both the GlApi fields and the loader in gl_api.cpp, so adding an entry to the list gives
 * both a field and a lookup. GlName keeps a pointer to the table it was made with and calls that
 * table's Delete function on reset or destruction. It is move-only, so each name has one owner at
 * a time. clearGlErrors lets a caller attribute the next GetError result to its own calls.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include <GL/glcorearb.h>

#include "os/errors.h"

namespace vessa {

// Every OpenGL entry point the renderer calls, without the "gl" prefix. The table is the renderer's only
// way into GL, so a test can hand in a copy whose entries count the objects that are alive and fail on
// request.
#define VESSA_GL_FUNCTIONS(X)                                            \
    X(GetError, PFNGLGETERRORPROC)                                       \
    X(GetIntegerv, PFNGLGETINTEGERVPROC)                                 \
    X(GetString, PFNGLGETSTRINGPROC)                                     \
    X(Enable, PFNGLENABLEPROC)                                           \
    X(Disable, PFNGLDISABLEPROC)                                         \
    X(Finish, PFNGLFINISHPROC)                                           \
    X(PixelStorei, PFNGLPIXELSTOREIPROC)                                 \
    X(ClipControl, PFNGLCLIPCONTROLPROC)                                 \
    X(Viewport, PFNGLVIEWPORTPROC)                                       \
    X(Scissor, PFNGLSCISSORPROC)                                         \
    X(BlendFunc, PFNGLBLENDFUNCPROC)                                     \
    X(BlendEquation, PFNGLBLENDEQUATIONPROC)                             \
    X(DrawArraysInstanced, PFNGLDRAWARRAYSINSTANCEDPROC)                 \
    /* Buffers. */                                                       \
    X(CreateBuffers, PFNGLCREATEBUFFERSPROC)                             \
    X(DeleteBuffers, PFNGLDELETEBUFFERSPROC)                             \
    X(NamedBufferStorage, PFNGLNAMEDBUFFERSTORAGEPROC)                   \
    X(GetNamedBufferParameteriv, PFNGLGETNAMEDBUFFERPARAMETERIVPROC)     \
    X(MapNamedBufferRange, PFNGLMAPNAMEDBUFFERRANGEPROC)                 \
    X(UnmapNamedBuffer, PFNGLUNMAPNAMEDBUFFERPROC)                       \
    X(GetNamedBufferSubData, PFNGLGETNAMEDBUFFERSUBDATAPROC)             \
    X(BindBufferBase, PFNGLBINDBUFFERBASEPROC)                           \
    /* Textures and samplers. */                                         \
    X(CreateTextures, PFNGLCREATETEXTURESPROC)                           \
    X(DeleteTextures, PFNGLDELETETEXTURESPROC)                           \
    X(TextureStorage2D, PFNGLTEXTURESTORAGE2DPROC)                       \
    X(TextureSubImage2D, PFNGLTEXTURESUBIMAGE2DPROC)                     \
    X(ClearTexImage, PFNGLCLEARTEXIMAGEPROC)                             \
    X(CopyImageSubData, PFNGLCOPYIMAGESUBDATAPROC)                       \
    X(TextureBuffer, PFNGLTEXTUREBUFFERPROC)                             \
    X(GetTextureImage, PFNGLGETTEXTUREIMAGEPROC)                         \
    X(GetTextureSubImage, PFNGLGETTEXTURESUBIMAGEPROC)                   \
    X(GetTextureLevelParameteriv, PFNGLGETTEXTURELEVELPARAMETERIVPROC)   \
    X(BindTextureUnit, PFNGLBINDTEXTUREUNITPROC)                         \
    X(CreateSamplers, PFNGLCREATESAMPLERSPROC)                           \
    X(DeleteSamplers, PFNGLDELETESAMPLERSPROC)                           \
    X(SamplerParameteri, PFNGLSAMPLERPARAMETERIPROC)                     \
    X(SamplerParameterfv, PFNGLSAMPLERPARAMETERFVPROC)                   \
    X(BindSampler, PFNGLBINDSAMPLERPROC)                                 \
    /* Framebuffers. */                                                  \
    X(CreateFramebuffers, PFNGLCREATEFRAMEBUFFERSPROC)                   \
    X(DeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                   \
    X(NamedFramebufferTexture, PFNGLNAMEDFRAMEBUFFERTEXTUREPROC)         \
    X(NamedFramebufferDrawBuffers, PFNGLNAMEDFRAMEBUFFERDRAWBUFFERSPROC) \
    X(CheckNamedFramebufferStatus, PFNGLCHECKNAMEDFRAMEBUFFERSTATUSPROC) \
    X(ClearNamedFramebufferfv, PFNGLCLEARNAMEDFRAMEBUFFERFVPROC)         \
    X(BindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                         \
    /* Vertex arrays. */                                                 \
    X(CreateVertexArrays, PFNGLCREATEVERTEXARRAYSPROC)                   \
    X(DeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)                   \
    X(EnableVertexArrayAttrib, PFNGLENABLEVERTEXARRAYATTRIBPROC)         \
    X(VertexArrayAttribFormat, PFNGLVERTEXARRAYATTRIBFORMATPROC)         \
    X(VertexArrayAttribIFormat, PFNGLVERTEXARRAYATTRIBIFORMATPROC)       \
    X(VertexArrayAttribBinding, PFNGLVERTEXARRAYATTRIBBINDINGPROC)       \
    X(VertexArrayBindingDivisor, PFNGLVERTEXARRAYBINDINGDIVISORPROC)     \
    X(VertexArrayVertexBuffer, PFNGLVERTEXARRAYVERTEXBUFFERPROC)         \
    X(BindVertexArray, PFNGLBINDVERTEXARRAYPROC)                         \
    /* Shaders and programs. */                                          \
    X(CreateShader, PFNGLCREATESHADERPROC)                               \
    X(DeleteShader, PFNGLDELETESHADERPROC)                               \
    X(ShaderSource, PFNGLSHADERSOURCEPROC)                               \
    X(CompileShader, PFNGLCOMPILESHADERPROC)                             \
    X(GetShaderiv, PFNGLGETSHADERIVPROC)                                 \
    X(GetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                       \
    X(CreateProgram, PFNGLCREATEPROGRAMPROC)                             \
    X(DeleteProgram, PFNGLDELETEPROGRAMPROC)                             \
    X(AttachShader, PFNGLATTACHSHADERPROC)                               \
    X(DetachShader, PFNGLDETACHSHADERPROC)                               \
    X(LinkProgram, PFNGLLINKPROGRAMPROC)                                 \
    X(GetProgramiv, PFNGLGETPROGRAMIVPROC)                               \
    X(GetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                     \
    X(UseProgram, PFNGLUSEPROGRAMPROC)                                   \
    X(GetProgramResourceIndex, PFNGLGETPROGRAMRESOURCEINDEXPROC)         \
    X(GetProgramResourceiv, PFNGLGETPROGRAMRESOURCEIVPROC)               \
    X(ProgramParameteri, PFNGLPROGRAMPARAMETERIPROC)                     \
    X(GetProgramBinary, PFNGLGETPROGRAMBINARYPROC)                       \
    X(ProgramBinary, PFNGLPROGRAMBINARYPROC)                             \
    /* Frame completion. */                                              \
    X(Flush, PFNGLFLUSHPROC)                                             \
    X(FenceSync, PFNGLFENCESYNCPROC)                                     \
    X(ClientWaitSync, PFNGLCLIENTWAITSYNCPROC)                           \
    X(DeleteSync, PFNGLDELETESYNCPROC)                                   \
    X(GetGraphicsResetStatus, PFNGLGETGRAPHICSRESETSTATUSPROC)

// Every field is a function pointer that stays null until load fills it, so a default-constructed
// table cannot be called.
struct GlApi {
// Each entry becomes a field named after the function without its prefix, of the matching pointer
// type and initialised to null.
#define VESSA_GL_MEMBER(name, Type) Type name = nullptr;
    VESSA_GL_FUNCTIONS(VESSA_GL_MEMBER)
#undef VESSA_GL_MEMBER

    // Looks every entry up through EGL. A missing one means the driver offers no usable OpenGL 4.5:
    // NoMetalDevice.
    static std::expected<GlApi, Error> load();
};

// The kinds of GL object the renderer owns.
enum class GlObjectType : std::uint8_t { buffer, texture, framebuffer, vertex_array, sampler, program };

// Owns one GL object name and deletes it through the table it was made with. The context that made it
// (or one sharing its objects, for buffers, textures, samplers and programs) must be current then.
class GlName {
  public:
    // An empty GlName has name 0 and no table. reset returns on 0 before touching the table, so
    // the null pointer is never followed.
    GlName() = default;
    // Only the table's address is stored, so the table must outlive this object. Passing name 0
    // makes an owner that holds nothing.
    GlName(const GlApi& gl, GlObjectType type, GLuint name) : gl_(&gl), type_(type), name_(name) {}
    // The moved-from object keeps the table and type but has name 0, so its destructor deletes
    // nothing.
    GlName(GlName&& other) noexcept
        : gl_(other.gl_), type_(other.type_), name_(std::exchange(other.name_, 0)) {}
    // Deletes the object held so far, then takes over the other's name and leaves the other empty.
    GlName& operator=(GlName&& other) noexcept;
    // Copying is deleted because two owners would delete the same name twice.
    GlName(const GlName&) = delete;
    GlName& operator=(const GlName&) = delete;
    ~GlName() { reset(); }

    // The name stays owned here, so the caller must not delete it or use it after this object
    // resets.
    GLuint get() const { return name_; }
    // True while an object is held; 0 is the empty state.
    explicit operator bool() const { return name_ != 0; }
    void reset();

  private:
    // Borrowed and non-owning. It is null only for a default-constructed GlName, which never
    // reaches a Delete call.
    const GlApi* gl_ = nullptr;
    // Chooses which Delete function reset calls; it is meaningful only while the name is nonzero.
    GlObjectType type_ = GlObjectType::buffer;
    GLuint name_ = 0;
};

// Drops the errors recorded so far, so that the next GetError speaks of the calls made after this.
void clearGlErrors(const GlApi& gl);

}  // namespace vessa
