#include "protocol/failure.h"

#include <cerrno>
#include <cstring>

CFailure CFailure::FromErrno(int value, const std::string& context) {
    EKind what = EKind::Io;
    switch (value) {
        case EBUSY:
            what = EKind::InUse;
            break;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            what = EKind::NotThere;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            what = EKind::Refused;
            break;
        case EEXIST:
            what = EKind::Exists;
            break;
        default:
            break;
    }
    return CFailure(what, context + (value != 0 ? std::strerror(value) : "an unknown error"));
}
