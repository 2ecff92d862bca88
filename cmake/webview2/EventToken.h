// The one Windows SDK header WebView2.h includes that MinGW-w64 does not ship: the token an
// event subscription returns, as the Windows SDK declares it.
#pragma once
typedef struct EventRegistrationToken {
    __int64 value;
} EventRegistrationToken;
