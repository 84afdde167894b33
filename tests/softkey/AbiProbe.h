// Objects compiled in their own translation unit whose operations record the slot
// they were reached through, so the ABI test can call raw vtable indexes against them.
#pragma once

#include "SmartBuffer.h"
#include "SmartList.h"
#include "VEKUsbKeyDll.h"
#include "VekCryptoProvider.h"

namespace abiprobe {

extern int lastSlot;

IVEKDeviceManager* deviceManager();
IVEKKeyDisplayCertUIEx* certUI();
IVEKKeyAuxClass* auxClass();
IVEKCallQueue* callQueue();
IVEKUsbKeyClass* usbKeyClass();
IBuffer* buffer();                                   // a CSmartBuffer
ISmartList<tag_VEK_CERT_FILTER_ITEM>* filterList();  // a CSmartList
void releaseAll();

}  // namespace abiprobe
