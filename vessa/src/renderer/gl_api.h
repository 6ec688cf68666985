#pragma once

#include <expected>

#include <GL/glcorearb.h>

#include "os/errors.h"

namespace vessa {

// Every OpenGL entry point the renderer calls, without the "gl" prefix. The table is the renderer's only
// way into GL, so a test can hand in a copy whose entries count the objects that are alive and fail on
// request.
#define VESSA_GL_FUNCTIONS(X) \
    X(GetError, PFNGLGETERRORPROC) \
    X(GetIntegerv, PFNGLGETINTEGERVPROC) \
    X(GetString, PFNGLGETSTRINGPROC) \
    X(Enable, PFNGLENABLEPROC) \
    X(Disable, PFNGLDISABLEPROC) \
    X(Finish, PFNGLFINISHPROC) \
    X(PixelStorei, PFNGLPIXELSTOREIPROC) \
    X(ClipControl, PFNGLCLIPCONTROLPROC) \
    X(Viewport, PFNGLVIEWPORTPROC) \
    X(BlendFunc, PFNGLBLENDFUNCPROC) \
    X(BlendEquation, PFNGLBLENDEQUATIONPROC) \
    X(DrawArraysInstanced, PFNGLDRAWARRAYSINSTANCEDPROC) \
    /* Buffers. */ \
    X(CreateBuffers, PFNGLCREATEBUFFERSPROC) \
    X(DeleteBuffers, PFNGLDELETEBUFFERSPROC) \
    X(NamedBufferStorage, PFNGLNAMEDBUFFERSTORAGEPROC) \
    X(GetNamedBufferParameteriv, PFNGLGETNAMEDBUFFERPARAMETERIVPROC) \
    X(MapNamedBufferRange, PFNGLMAPNAMEDBUFFERRANGEPROC) \
    X(UnmapNamedBuffer, PFNGLUNMAPNAMEDBUFFERPROC) \
    X(GetNamedBufferSubData, PFNGLGETNAMEDBUFFERSUBDATAPROC) \
    X(BindBufferBase, PFNGLBINDBUFFERBASEPROC) \
    /* Textures and samplers. */ \
    X(CreateTextures, PFNGLCREATETEXTURESPROC) \
    X(DeleteTextures, PFNGLDELETETEXTURESPROC) \
    X(TextureStorage2D, PFNGLTEXTURESTORAGE2DPROC) \
    X(TextureSubImage2D, PFNGLTEXTURESUBIMAGE2DPROC) \
    X(TextureBuffer, PFNGLTEXTUREBUFFERPROC) \
    X(GetTextureImage, PFNGLGETTEXTUREIMAGEPROC) \
    X(GetTextureLevelParameteriv, PFNGLGETTEXTURELEVELPARAMETERIVPROC) \
    X(BindTextureUnit, PFNGLBINDTEXTUREUNITPROC) \
    X(CreateSamplers, PFNGLCREATESAMPLERSPROC) \
    X(DeleteSamplers, PFNGLDELETESAMPLERSPROC) \
    X(SamplerParameteri, PFNGLSAMPLERPARAMETERIPROC) \
    X(SamplerParameterfv, PFNGLSAMPLERPARAMETERFVPROC) \
    X(BindSampler, PFNGLBINDSAMPLERPROC) \
    /* Framebuffers. */ \
    X(CreateFramebuffers, PFNGLCREATEFRAMEBUFFERSPROC) \
    X(DeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) \
    X(NamedFramebufferTexture, PFNGLNAMEDFRAMEBUFFERTEXTUREPROC) \
    X(NamedFramebufferDrawBuffers, PFNGLNAMEDFRAMEBUFFERDRAWBUFFERSPROC) \
    X(CheckNamedFramebufferStatus, PFNGLCHECKNAMEDFRAMEBUFFERSTATUSPROC) \
    X(ClearNamedFramebufferfv, PFNGLCLEARNAMEDFRAMEBUFFERFVPROC) \
    X(BindFramebuffer, PFNGLBINDFRAMEBUFFERPROC) \
    /* Vertex arrays. */ \
    X(CreateVertexArrays, PFNGLCREATEVERTEXARRAYSPROC) \
    X(DeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) \
    X(EnableVertexArrayAttrib, PFNGLENABLEVERTEXARRAYATTRIBPROC) \
    X(VertexArrayAttribFormat, PFNGLVERTEXARRAYATTRIBFORMATPROC) \
    X(VertexArrayAttribIFormat, PFNGLVERTEXARRAYATTRIBIFORMATPROC) \
    X(VertexArrayAttribBinding, PFNGLVERTEXARRAYATTRIBBINDINGPROC) \
    X(VertexArrayBindingDivisor, PFNGLVERTEXARRAYBINDINGDIVISORPROC) \
    X(VertexArrayVertexBuffer, PFNGLVERTEXARRAYVERTEXBUFFERPROC) \
    X(BindVertexArray, PFNGLBINDVERTEXARRAYPROC) \
    /* Shaders and programs. */ \
    X(CreateShader, PFNGLCREATESHADERPROC) \
    X(DeleteShader, PFNGLDELETESHADERPROC) \
    X(ShaderSource, PFNGLSHADERSOURCEPROC) \
    X(CompileShader, PFNGLCOMPILESHADERPROC) \
    X(GetShaderiv, PFNGLGETSHADERIVPROC) \
    X(GetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) \
    X(CreateProgram, PFNGLCREATEPROGRAMPROC) \
    X(DeleteProgram, PFNGLDELETEPROGRAMPROC) \
    X(AttachShader, PFNGLATTACHSHADERPROC) \
    X(DetachShader, PFNGLDETACHSHADERPROC) \
    X(LinkProgram, PFNGLLINKPROGRAMPROC) \
    X(GetProgramiv, PFNGLGETPROGRAMIVPROC) \
    X(GetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC) \
    X(UseProgram, PFNGLUSEPROGRAMPROC) \
    X(GetProgramResourceIndex, PFNGLGETPROGRAMRESOURCEINDEXPROC) \
    X(GetProgramResourceiv, PFNGLGETPROGRAMRESOURCEIVPROC)

struct GlApi {
#define VESSA_GL_MEMBER(name, Type) Type name = nullptr;
    VESSA_GL_FUNCTIONS(VESSA_GL_MEMBER)
#undef VESSA_GL_MEMBER

    // Looks every entry up through EGL. A missing one means the driver offers no usable OpenGL 4.5:
    // NoMetalDevice.
    static std::expected<GlApi, Error> load();
};

// Drops the errors recorded so far, so that the next GetError speaks of the calls made after this.
void clearGlErrors(const GlApi& gl);

}  // namespace vessa
