// The About box: the brand name and a pill-shaped OK button.
#pragma once

#include "controls/OvalButton.h"
#include "framework/Dialog.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override = default;

    COvalButton m_btnOK;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
