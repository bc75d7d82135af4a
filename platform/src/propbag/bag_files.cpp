// Creating, loading and saving property bags as documents.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/propbag.h"
#include "platform/strings.h"
#include "propbag/bag_document.h"
#include "stream/stream_common.h"

namespace platform {
namespace {

using propbag_detail::bag_document;
using stream_detail::hresult_from_errno;

constexpr unsigned parse_options = pugi::parse_default | pugi::parse_ws_pcdata_single;

HRESULT load_document(std::string_view xml, IErrorLog* log, IPropertyBag** ppBag) {
    auto doc = std::make_shared<bag_document>();
    const pugi::xml_parse_result parsed = doc->doc.load_buffer(xml.data(), xml.size(), parse_options);
    if (parsed.status == pugi::status_out_of_memory) return E_OUTOFMEMORY;
    std::u16string problem;
    if (!parsed)
        problem = utf8_to_utf16(format("the document is not well-formed XML: %s at offset %lld", parsed.description(),
                                       static_cast<long long>(parsed.offset)));
    else if (std::string_view(doc->doc.document_element().name()) != propbag_detail::root_element)
        problem = u"the document's root element is not <propertybag>";
    if (!problem.empty()) {
        propbag_detail::report_read_error(log, u"", STG_E_INVALIDHEADER, problem);
        return STG_E_INVALIDHEADER;
    }
    *ppBag = propbag_detail::make_root_bag(std::move(doc), log).detach();
    return S_OK;
}

[[nodiscard]] HRESULT read_file(const char* path, std::string* out) {
    int fd;
    do fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return hresult_from_errno(errno, STG_E_READFAULT);
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return hresult_from_errno(errno, STG_E_READFAULT);
    if (S_ISDIR(st.st_mode)) return STG_E_ACCESSDENIED;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return hresult_from_errno(errno, STG_E_READFAULT);
        }
        if (n == 0) return S_OK;
        out->append(buf, static_cast<std::size_t>(n));
    }
}

[[nodiscard]] HRESULT write_all(int fd, const std::string& bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return hresult_from_errno(errno, STG_E_WRITEFAULT);
        }
        done += static_cast<std::size_t>(n);
    }
    return S_OK;
}

// The root document of a bag made here.
[[nodiscard]] HRESULT document_of(IPropertyBag* bag, bag_document** doc) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, bag);
    com_ptr<propbag_detail::IXmlPropertyBag> xml;
    RETURN_HR_IF(E_INVALIDARG, FAILED(bag->QueryInterface(uuidof<propbag_detail::IXmlPropertyBag>(), xml.put_void())));
    BOOL is_root = FALSE;
    RETURN_IF_FAILED(xml->Document(doc, &is_root));
    return is_root ? S_OK : E_INVALIDARG;
}

}  // namespace

HRESULT create_property_bag(IPropertyBag** ppBag) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppBag);
    *ppBag = nullptr;
    try {
        auto doc = std::make_shared<bag_document>();
        if (!doc->doc.append_child(propbag_detail::root_element)) throw std::bad_alloc();
        *ppBag = propbag_detail::make_root_bag(std::move(doc), nullptr).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT load_property_bag_from_text(std::string_view xml, IErrorLog* pErrorLog, IPropertyBag** ppBag) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppBag);
    *ppBag = nullptr;
    try {
        return load_document(xml, pErrorLog, ppBag);
    }
    CATCH_RETURN()
}

HRESULT load_property_bag(const char* path, IErrorLog* pErrorLog, IPropertyBag** ppBag) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppBag);
    *ppBag = nullptr;
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, path);
    try {
        std::string text;
        RETURN_IF_FAILED(read_file(path, &text));
        return load_document(text, pErrorLog, ppBag);
    }
    CATCH_RETURN()
}

HRESULT save_property_bag_to_text(IPropertyBag* pBag, std::string* xml) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, xml);
    xml->clear();
    bag_document* doc = nullptr;
    RETURN_IF_FAILED(document_of(pBag, &doc));
    try {
        struct string_writer : pugi::xml_writer {
            std::string* out;
            void write(const void* data, size_t size) override { out->append(static_cast<const char*>(data), size); }
        } writer;
        writer.out = xml;
        doc->doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT save_property_bag(IPropertyBag* pBag, const char* path) noexcept {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, path);
    try {
        std::string text;
        RETURN_IF_FAILED(save_property_bag_to_text(pBag, &text));
        std::string temp = std::string(path) + ".XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) return hresult_from_errno(errno, STG_E_WRITEFAULT);
        HRESULT hr = write_all(fd, text);
        if (SUCCEEDED(hr) && ::fsync(fd) != 0) hr = hresult_from_errno(errno, STG_E_WRITEFAULT);
        // mkstemp makes the file private; a saved bag gets the usual permissions.
        if (SUCCEEDED(hr)) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            (void)::fchmod(fd, 0666 & ~mask);
        }
        if (::close(fd) != 0 && SUCCEEDED(hr)) hr = hresult_from_errno(errno, STG_E_WRITEFAULT);
        if (SUCCEEDED(hr) && ::rename(temp.c_str(), path) != 0) hr = hresult_from_errno(errno, STG_E_WRITEFAULT);
        if (FAILED(hr)) ::unlink(temp.c_str());
        return hr;
    }
    CATCH_RETURN()
}

HRESULT property_bag_names(IPropertyBag* pBag, std::vector<std::u16string>* names) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, names);
    names->clear();
    RETURN_HR_IF_NULL(E_INVALIDARG, pBag);
    com_ptr<propbag_detail::IXmlPropertyBag> xml;
    RETURN_HR_IF(E_INVALIDARG, FAILED(pBag->QueryInterface(uuidof<propbag_detail::IXmlPropertyBag>(), xml.put_void())));
    return xml->Names(names);
}

}  // namespace platform
