#pragma once
// The enumerators of connection points and of connections: each walks a snapshot
// taken when it was made, holding a reference to every entry.
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/com.h"

namespace acquiremode {

class CVsEnumConnections final : public platform::implements<CVsEnumConnections, IEnumConnections> {
public:
    struct entry {
        platform::com_ptr<IUnknown> sink;
        DWORD cookie;
    };
    using snapshot = std::shared_ptr<const std::vector<entry>>;

    explicit CVsEnumConnections(snapshot entries, std::size_t next = 0) noexcept : entries_(std::move(entries)), next_(next) {}

    HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) noexcept override;
    HRESULT Skip(ULONG cConnections) noexcept override;
    HRESULT Reset() noexcept override;
    HRESULT Clone(IEnumConnections** ppEnum) noexcept override;

private:
    snapshot entries_;
    std::size_t next_;
};

class CVsEnumConnectionPoints final : public platform::implements<CVsEnumConnectionPoints, IEnumConnectionPoints> {
public:
    using snapshot = std::shared_ptr<const std::vector<platform::com_ptr<IConnectionPoint>>>;

    explicit CVsEnumConnectionPoints(snapshot points, std::size_t next = 0) noexcept : points_(std::move(points)), next_(next) {}

    HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) noexcept override;
    HRESULT Skip(ULONG cConnections) noexcept override;
    HRESULT Reset() noexcept override;
    HRESULT Clone(IEnumConnectionPoints** ppEnum) noexcept override;

private:
    snapshot points_;
    std::size_t next_;
};

}  // namespace acquiremode
