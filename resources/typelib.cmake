# The system's type library, compiled from VantrelLib.idl before the parts
# that use it: VantrelLibTypes.h (enumerations and records only) for the
# documents, VantrelLib.h (which includes it) and the .tlb for the automation
# objects and the shipped library.
vantrel_idl(VantrelLib ${CMAKE_CURRENT_LIST_DIR}/VantrelLib.idl TYPES IMPORTS stdole2)
